// The command methods of the automation interfaces: X(methodName, dispId).
// Each calls the driver entry point named after it (see
// DriverEntryPoints::commandEntryPointName) with the handle and returns the
// driver's result.
#pragma once

#include <cstddef>

// The single list that each consumer expands: it defines X(method, dispId) just before the
// expansion and undefines it just after. Order matters, because count, all[] and Index are all
// built from positions, so inserting an entry shifts the Index of every later one. The dispIds
// skip 141, 165 to 167, 173 to 178 and 218, so a dispId cannot be computed from a position.
// Nothing here checks that dispIds are unique or ascending.
#define ZARN_COMMAND_METHODS(X) \
    X(applySingleSettings, 101) \
    X(open, 102) \
    X(close, 103) \
    X(resetParams, 104) \
    X(runCommand, 105) \
    X(beep, 106) \
    X(openDrawer, 107) \
    X(cut, 108) \
    X(devicePoweroff, 109) \
    X(deviceReboot, 110) \
    X(openShift, 111) \
    X(resetSummary, 112) \
    X(initDevice, 113) \
    X(queryData, 114) \
    X(cashIncome, 115) \
    X(cashOutcome, 116) \
    X(openReceipt, 117) \
    X(cancelReceipt, 118) \
    X(closeReceipt, 119) \
    X(checkDocumentClosed, 120) \
    X(receiptTotal, 121) \
    X(receiptTax, 122) \
    X(registration, 123) \
    X(payment, 124) \
    X(report, 125) \
    X(printText, 126) \
    X(printCliche, 127) \
    X(beginNonfiscalDocument, 128) \
    X(endNonfiscalDocument, 129) \
    X(printBarcode, 130) \
    X(printPicture, 131) \
    X(printPictureByNumber, 132) \
    X(uploadPictureFromFile, 133) \
    X(clearPictures, 134) \
    X(writeDeviceSettingRaw, 135) \
    X(readDeviceSettingRaw, 136) \
    X(commitSettings, 137) \
    X(initSettings, 138) \
    X(resetSettings, 139) \
    X(writeDateTime, 140) \
    X(fnOperation, 142) \
    X(fnQueryData, 143) \
    X(fnWriteAttributes, 144) \
    X(externalDevicePowerOn, 145) \
    X(externalDevicePowerOff, 146) \
    X(externalDeviceWriteData, 147) \
    X(externalDeviceReadData, 148) \
    X(operatorLogin, 149) \
    X(processJson, 150) \
    X(readDeviceSetting, 151) \
    X(writeDeviceSetting, 152) \
    X(beginReadRecords, 153) \
    X(readNextRecord, 154) \
    X(endReadRecords, 155) \
    X(userMemoryOperation, 156) \
    X(continuePrint, 157) \
    X(initMgm, 158) \
    X(utilFormTlv, 159) \
    X(utilFormNomenclature, 160) \
    X(utilMapping, 161) \
    X(readModelFlags, 162) \
    X(lineFeed, 163) \
    X(flashFirmware, 164) \
    X(utilCalcTax, 168) \
    X(downloadPicture, 169) \
    X(bluetoothRemovePairedDevices, 170) \
    X(utilTagInfo, 171) \
    X(utilContainerVersions, 172) \
    X(uploadPixelBuffer, 179) \
    X(downloadPixelBuffer, 180) \
    X(printPixelBuffer, 181) \
    X(utilConvertTagValue, 182) \
    X(parseMarkingCode, 183) \
    X(callScript, 184) \
    X(setHeaderLines, 185) \
    X(setFooterLines, 186) \
    X(uploadPictureCliche, 187) \
    X(uploadPictureMemory, 188) \
    X(uploadPixelBufferCliche, 189) \
    X(uploadPixelBufferMemory, 190) \
    X(execDriverScript, 191) \
    X(uploadDriverScript, 192) \
    X(execDriverScriptById, 193) \
    X(writeUniversalCountersSettings, 194) \
    X(readUniversalCountersSettings, 195) \
    X(queryUniversalCountersState, 196) \
    X(resetUniversalCounters, 197) \
    X(cacheUniversalCounters, 198) \
    X(readUniversalCounterSum, 199) \
    X(readUniversalCounterQuantity, 200) \
    X(clearUniversalCountersCache, 201) \
    X(disableOfdChannel, 202) \
    X(enableOfdChannel, 203) \
    X(validateJson, 204) \
    X(reflectionCall, 205) \
    X(getRemoteServerInfo, 206) \
    X(beginMarkingCodeValidation, 207) \
    X(cancelMarkingCodeValidation, 208) \
    X(getMarkingCodeValidationStatus, 209) \
    X(acceptMarkingCode, 210) \
    X(declineMarkingCode, 211) \
    X(updateFnmKeys, 212) \
    X(writeSalesNotice, 213) \
    X(checkMarkingCodeValidationsReady, 214) \
    X(clearMarkingCodeValidationResult, 215) \
    X(pingMarkingServer, 216) \
    X(getMarkingServerStatus, 217) \
    X(getLastDocumentJournal, 219) \
    X(findDocumentInJournal, 220)

namespace DriverCommands {

// Each entry expands to +1, so the 0 followed by the expanded list sums to the number of entries,
// which is 109 for the list as it stands.
#define ZARN_COUNT_COMMAND(method, dispId) +1
constexpr std::size_t count = 0 ZARN_COMMAND_METHODS(ZARN_COUNT_COMMAND);
#undef ZARN_COUNT_COMMAND

struct Command
{
    // Made by stringizing the macro argument, so it is a string literal with static storage,
    // spelled exactly like the method, such as "open".
    const char* method;
    int dispId;
};

// #method stringizes the name. The comma after the last element is allowed in an aggregate
// initializer, and because the array is sized by count, an edit to the list updates both together.
#define ZARN_COMMAND_ENTRY(method, dispId) Command{#method, dispId},
constexpr Command all[count] = {ZARN_COMMAND_METHODS(ZARN_COMMAND_ENTRY)};
#undef ZARN_COMMAND_ENTRY

// Index of each command in all[], as Index::method.
enum Index : std::size_t {
// The enumerators take no explicit values, so each equals its position: applySingleSettings is 0,
// open is 1, and all[open].dispId is 102. The enum is unscoped, so the values convert to
// std::size_t for indexing without a cast, and their names belong to namespace DriverCommands.
#define ZARN_COMMAND_INDEX(method, dispId) method,
    ZARN_COMMAND_METHODS(ZARN_COMMAND_INDEX)
#undef ZARN_COMMAND_INDEX
};

} // namespace DriverCommands
