// The driver's numbers that the simulated register understands: parameter
// ids, query kinds, report kinds and error codes.
#pragma once

namespace SimIds {

constexpr int ParamModel = 65544;
constexpr int ParamReportType = 65546;
constexpr int ParamFrequency = 65550;
constexpr int ParamDuration = 65551;
constexpr int ParamSerialNumber = 65559;
constexpr int ParamDataType = 65587;
constexpr int ParamDateTime = 65590;
constexpr int ParamShiftState = 65592;
constexpr int ParamReceiptPaperPresent = 65594;
constexpr int ParamCoverOpened = 65595;
constexpr int ParamModelName = 65603;
constexpr int ParamUnitVersion = 65604;
constexpr int ParamFnDataType = 65622;
constexpr int ParamDocumentsCount = 65625;
constexpr int ParamSettingId = 65650;
constexpr int ParamSettingValue = 65651;

constexpr int DataStatus = 0;
constexpr int DataUnitVersion = 2;
constexpr int DataDateTime = 13;
constexpr int DataSerialNumber = 16;
constexpr int DataModelInfo = 17;
constexpr int DataLastSentOfdDocumentDateTime = 40;

constexpr int FnDataOfdExchangeStatus = 1;

constexpr int ErrorOk = 0;
constexpr int ErrorNoConnection = 2;
constexpr int ErrorNotSupported = 11;
constexpr int ErrorInvalidParam = 13;
constexpr int ErrorNoPaper = 44;
constexpr int ErrorInvalidSettingValue = 164;

constexpr int ModelAuto = 500;
constexpr int PortCom = 0;

} // namespace SimIds
