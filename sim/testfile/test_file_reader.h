// Reads a test-result file back, for the tests and the fuzz targets; the plug-in only
// writes these files.
#pragma once

#include <string>
#include <vector>

#include "export/test_file_records.h"

// A file read back: its values in file order.
struct test_result_file {
    head_st head{};
    control_setting_param_un settings{};
    std::vector<control_work_test_info_st> packs;
    std::vector<monomer_info_st> cells;
    std::vector<store_state_change_info_st> states;
};

// Reads the file at path: the magic, then packets up to TAIL, which must be the last
// bytes of the file; HEAD first, SETT second, then PACK, CELL and STAT in any order.
// Every length is checked against its tag before the value is read, and every value
// is validated. False with the reason on standard error for anything else.
bool read_test_result_file(const std::string& path, test_result_file& out);

// Values back from their images; false when the size is not the value's size (for CELL:
// not 8 + 8 x count with the count the value carries).
bool decode_head(const unsigned char* p, size_t size, head_st& out);
bool decode_settings(const unsigned char* p, size_t size, control_setting_param_un& out);
bool decode_pack(const unsigned char* p, size_t size, control_work_test_info_st& out);
bool decode_cells(const unsigned char* p, size_t size, monomer_info_st& out);
bool decode_state(const unsigned char* p, size_t size, store_state_change_info_st& out);
