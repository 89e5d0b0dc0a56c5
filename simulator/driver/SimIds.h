// The driver's numbers that the simulated register understands: parameter
// ids, query kinds, report kinds and error codes.
#pragma once

namespace SimIds {

// Parameter ids shared by the entry points and SimSession. Commands read inputs such as the data
// type or setting id from the session's store and write their results under these keys.
constexpr int paramModel = 65544;
constexpr int paramReportType = 65546;
constexpr int paramFrequency = 65550;
constexpr int paramDuration = 65551;
constexpr int paramSerialNumber = 65559;
constexpr int paramDataType = 65587;
constexpr int paramDateTime = 65590;
constexpr int paramShiftState = 65592;
constexpr int paramReceiptPaperPresent = 65594;
constexpr int paramCoverOpened = 65595;
constexpr int paramModelName = 65603;
constexpr int paramUnitVersion = 65604;
constexpr int paramFnDataType = 65622;
constexpr int paramDocumentsCount = 65625;
constexpr int paramSettingId = 65650;
constexpr int paramSettingValue = 65651;

// Values of paramDataType that choose what queryData fills. dataStatus is 0, so an unset data type
// selects the status query.
constexpr int dataStatus = 0;
constexpr int dataUnitVersion = 2;
constexpr int dataDateTime = 13;
constexpr int dataSerialNumber = 16;
constexpr int dataModelInfo = 17;
constexpr int dataLastSentOfdDocumentDateTime = 40;

constexpr int fnDataOfdExchangeStatus = 1;

// Codes stored by SimSession::fail and reported through libzarn_error_code.
constexpr int errorOk = 0;
constexpr int errorNoConnection = 2;
constexpr int errorNotSupported = 11;
constexpr int errorInvalidParam = 13;
constexpr int errorNoPaper = 44;
constexpr int errorInvalidSettingValue = 164;

constexpr int modelAuto = 500;
// SimSession::open accepts only this value for the "Port" setting.
constexpr int portCom = 0;

} // namespace SimIds
