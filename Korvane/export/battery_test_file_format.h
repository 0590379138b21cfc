// The test-result file: creating it, appending validated packets, writing a whole file in
// one pass, and reading a file back with every packet checked.
//
// The class keeps nothing between calls; every append opens and closes the file. Failures
// print one line to standard error, successes of whole steps one line to standard output;
// nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "export/test_file_records.h"

class BatteryTestFileFormat {
public:
    // Creates the directory, creates or truncates directory/name and writes the magic. A
    // symbolic link in the file's place is refused, never followed.
    bool createFile(const std::string& directory, const std::string& name);
    // Each validates its value and appends one packet to the file at path (a symbolic link
    // there is refused).
    bool setHeader(const std::string& path, const head_st& head);
    bool setSettings(const std::string& path, const control_setting_param_un& settings);
    bool addPackData(const std::string& path, const control_work_test_info_st& pack);
    bool addCellData(const std::string& path, const monomer_info_st& cells);
    bool addStateData(const std::string& path, const store_state_change_info_st& state);
    bool writeTail(const std::string& path);
    // The same on a stream that stays open: each validates its value and writes one packet;
    // false with the packet's failure text when the value is refused or the stream is bad.
    // A buffered stream may take a failure of the medium in only when it is flushed.
    bool setHeader(std::ostream& out, const head_st& head);
    bool setSettings(std::ostream& out, const control_setting_param_un& settings);
    bool addPackData(std::ostream& out, const control_work_test_info_st& pack);
    bool addCellData(std::ostream& out, const monomer_info_st& cells);
    bool addStateData(std::ostream& out, const store_state_change_info_st& state);
    bool writeTail(std::ostream& out);

    // A whole file: magic, HEAD, SETT, every PACK, every CELL, every STAT, TAIL. It is
    // written under a temporary name and takes the final name only when complete.
    // generateFile validates the header and the settings first.
    bool generateFile(const std::string& path, const head_st& head, const control_setting_param_un& settings,
                      const std::vector<control_work_test_info_st>& packs, const std::vector<monomer_info_st>& cells,
                      const std::vector<store_state_change_info_st>& states);
    bool writeToFile(const std::string& path, const head_st& head, const control_setting_param_un& settings,
                     const std::vector<control_work_test_info_st>& packs, const std::vector<monomer_info_st>& cells,
                     const std::vector<store_state_change_info_st>& states);

    // Packet writers on an open stream; each gives whether the stream is still good.
    bool writeFileHeader(std::ostream& out);
    bool writeTLVPacket(std::ostream& out, tlv_tag_e tag, const void* value, uint32_t length);
    bool writeHeaderPacket(std::ostream& out, const head_st& head);
    bool writeSettingsPacket(std::ostream& out, const control_setting_param_un& settings);
    bool writePackPacket(std::ostream& out, const control_work_test_info_st& pack);
    bool writeCellPacket(std::ostream& out, const monomer_info_st& cells);
    bool writeStatePacket(std::ostream& out, const store_state_change_info_st& state);
    bool writeTailPacket(std::ostream& out);

    // Validation of values before they are written and after they are read.
    bool validateHeader(const head_st& head);
    bool validateSettings(const control_setting_param_un& settings);
    bool validatePackData(const control_work_test_info_st& pack);
    bool validateCellData(const monomer_info_st& cells);
    bool validateStateData(const store_state_change_info_st& state);

    // Field helpers.
    bool setProductType(head_st& head, product_type_e type);
    bool setTestType(head_st& head, test_type_e type);
    // The time text of the header; version "V1.00" when none is given. Refuses a date or
    // time outside the ranges the header's validation accepts.
    bool setHeaderTime(head_st& head, int year, int month, int day, int hour, int minute, int second,
                       const char* version = nullptr);
    // The parsed types; 0 for anything that is not two upper-case hexadecimal digits or
    // lies above the highest type.
    product_type_e getProductType(const head_st& head);
    test_type_e getTestType(const head_st& head);
    // The header's date, time and (when `version` is given, at least 8 bytes) version.
    // A text that does not parse gives 2000-01-01 00:00:00 and "V1.00", and false.
    bool getHeaderTime(const head_st& head, int& year, int& month, int& day, int& hour, int& minute, int& second,
                       char* version = nullptr);
    static const char* getProductTypeString(product_type_e type);
    static const char* getTestTypeString(test_type_e type);

    void initMonomerInfo(monomer_info_st& info);
    // n cells (1..250), all zero.
    bool allocateMonomerInfo(monomer_info_st& info, uint32_t n);
    void freeMonomerInfo(monomer_info_st& info);
    bool copyMonomerInfo(const monomer_info_st& source, monomer_info_st& destination);

    // 0..99 as two ASCII digits, tens in the high byte (0x3030 for anything else), and back
    // (0 for anything that is not two digits).
    static uint16_t intToAscii2Digit(int value);
    static int ascii2DigitToInt(uint16_t digits);
    // The four bytes of a 32-bit value in reverse order.
    static uint32_t toLittleEndian(uint32_t value);
    // The class holds no state, so there is nothing to clear.
    void clear() {}
};
