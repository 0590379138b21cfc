/*
 * Writes battery test records as a magic prefix followed by tagged, length-prefixed packets, and
 * builds and parses the text fields of the header record. A file comes about in two ways.
 * createFile makes it on disk and the path overloads then append one validated packet per call, so
 * createFile must come first and writeTail last; generateFile writes everything in one pass
 * through AtomicFile, and the final name appears only on commit. Both ways meet in the
 * write...Packet methods, which encode a record and hand the bytes to writeTLVPacket. Failures are
 * printed to the console and returned as false.
 */
#include "export/battery_test_file_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <system_error>

#include "base/bytes.h"
#include "base/console_line.h"
#include "base/escaped_text.h"
#include "export/atomic_file.h"

namespace {

// Stands in for a null or empty version in setHeaderTime and for the version of an unreadable time
// in getHeaderTime.
const char* const kDefaultVersion = "V1.00";
// Also the least size of the buffer a caller passes as version to getHeaderTime, which copies this
// many bytes into it. The %7s in its sscanf must stay one below this number.
constexpr size_t kVersionSize = 8;  // seven characters and the zero byte

// One row of a lookup table. type_text searches the rows one after another, so their order is free
// and the values may have gaps.
struct TypeText {
    unsigned value;
    const char* text;
};

// The values are the numbers that parse_type yields from the two hexadecimal digits in the header:
// 10 is stored as "0A" and 15 as "0F".
const TypeText kProductTexts[] = {
    {1, "DC型在线充放电产品"},
    {2, "DC型在线监测充放电"},
    {3, "R型充放电"},
    {4, "R型监测充放电"},
    {5, "充放电"},
    {6, "放电负载"},
    {7, "监测充放电"},
    {8, "监测放电"},
    {9, "监测充电"},
    {10, "监测内阻充放电"},
    {11, "监测内阻放电"},
    {12, "充电"},
    {13, "在线监测"},
    {14, "活化仪"},
    {15, "UPS"},
};

const TypeText kTestTexts[] = {
    {0xC0, "在线监测测试"},     {0xC1, "放电负载测试"},       {0xC2, "充电测试"},        {0xC3, "容量评估测试"},
    {0xC4, "充放测试"},         {0xC5, "监测充放测试"},       {0xD0, "监测充电测试"},    {0xD1, "监测放电测试"},
    {0xD2, "DC型监测充电测试"}, {0xD3, "RC型监测充放电测试"}, {0xD4, "R型监测充电测试"}, {0xD5, "R型监测充放电测试"},
    {0xD6, "活化充电测试"},     {0xD7, "活化放电测试"},       {0xD8, "活化充放电测试"},
};

// The array is taken by reference so that its length N comes from the type and a new row needs no
// count to be changed. A value without a row gives the unknown text, never null.
template <size_t N>
const char* type_text(const TypeText (&table)[N], unsigned value, const char* unknown) {
    for (const auto& row : table)
        if (row.value == value) return row.text;
    return unknown;
}

// One hexadecimal digit, upper case only; -1 for anything else.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower case is refused because put_type writes upper case only, so one value has one
    // spelling.
    return -1;
}

// Two digits, high first; 0 when either is not a digit or the value lies above max.
unsigned parse_type(const char (&digits)[2], unsigned max) {
    // Digits 'D' and '3' give 13 and 3, hence 13 * 16 + 3 = 211 = 0xD3. Since 0 doubles as the
    // mark for an invalid field, the header validation refuses a stored "00" just like a stored
    // "G1".
    const int hi = hex_digit(digits[0]);
    const int lo = hex_digit(digits[1]);
    if (hi < 0 || lo < 0) return 0;
    const unsigned value = static_cast<unsigned>(hi * 16 + lo);
    return value > max ? 0 : value;
}

// The inverse of parse_type: 0x0F becomes '0','F'. Only the low eight bits are kept, so callers
// check the range first. No zero byte follows the digits; the field is exactly two characters.
void put_type(char (&digits)[2], unsigned value) {
    const char* const hex = "0123456789ABCDEF";
    digits[0] = hex[(value >> 4) & 0xF];
    digits[1] = hex[value & 0xF];
}

// A field of the header time with its range: the message prefix of the setter and of the
// validation share the range text.
struct TimeField {
    const char* set_error;
    const char* check_error;
    int low, high;
    // Spells out low and high as text for the message, so the three must be changed together.
    const char* range;
};
const TimeField kYear{"错误：年份超出范围 ", "错误：无效的年份 ", 2000, 2099, "，有效范围为2000-2099"};
const TimeField kMonth{"错误：月份超出范围 ", "错误：无效的月份 ", 1, 12, "，有效范围为1-12"};
const TimeField kDay{"错误：日期超出范围 ", "错误：无效的日期 ", 1, 31, "，有效范围为1-31"};
const TimeField kHour{"错误：小时超出范围 ", "错误：无效的小时 ", 0, 23, "，有效范围为0-23"};
const TimeField kMinute{"错误：分钟超出范围 ", "错误：无效的分钟 ", 0, 59, "，有效范围为0-59"};
const TimeField kSecond{"错误：秒数超出范围 ", "错误：无效的秒数 ", 0, 59, "，有效范围为0-59"};

// The fields of a time in order, each checked against its range; the first one outside
// prints its message (the setter's or the validation's) and ends the check.
bool check_time(const int (&values)[6], bool setter) {
    // The order here must match the order of values: year, month, day, hour, minute, second. Both
    // callers fill their array that way.
    const TimeField* fields[6] = {&kYear, &kMonth, &kDay, &kHour, &kMinute, &kSecond};
    for (int i = 0; i < 6; ++i) {
        const TimeField& f = *fields[i];
        if (values[i] < f.low || values[i] > f.high) {
            // With setter true and a month of 13 this prints the set_error of kMonth, then 13,
            // then its range text for 1 to 12.
            ConsoleLine(std::cerr) << (setter ? f.set_error : f.check_error) << values[i] << f.range;
            return false;
        }
    }
    return true;
}

std::string join_path(const std::string& directory, const std::string& name) {
    // Without a folder the name stands alone and is relative to the current directory. Otherwise
    // exactly one separator is added when none is there: "data" and "data/" both lead to
    // "data/a.bin" for the name "a.bin".
    if (directory.empty()) return name;
    const char last = directory.back();
    if (last == '/' || last == '\\') return directory + name;
    return directory + "/" + name;
}

// The packet's failure text when it was not written.
bool packet_written(const char* tag, bool written) {
    // The result is passed through unchanged, so that callers can print and return in one
    // expression.
    if (!written) ConsoleLine(std::cerr) << "错误：写入" << tag << "数据包失败";
    return written;
}

// Opens path for appending (a symbolic link there is refused), lets `write` add one packet
// and closes the file; the packet counts as written once it reached the file.
template <class Write>
bool append_packet(const std::string& path, const char* tag, Write&& write) {
    // There is no O_CREAT, so a missing file is an error rather than a new file without its magic
    // prefix. O_APPEND puts each write at the current end, which keeps the packets in the order of
    // the calls.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ConsoleLine(std::cerr) << "错误：无法打开文件 " << path;
        return false;
    }
    bool written;
    {
        // The stream and its buffer live in a block of their own so that they are gone before the
        // descriptor is closed; the buffer does not own it.
        FdStreamBuf buf(fd);
        std::ostream out(&buf);
        // The flush matters: a small packet may still sit in the 64 KiB buffer when write returns
        // true, and a full medium shows only when the bytes go out. After a failed write the flush
        // is skipped.
        written = write(out) && out.flush().good();
    }
    // Closed whether or not the packet was written, so a failure leaks no descriptor. A close that
    // reports an error also counts as a failed packet.
    const bool closed = ::close(fd) == 0;
    return packet_written(tag, written && closed);
}

// Whether the record holds the `count` cells that go to the file; says why not.
bool holds_counted_cells(const monomer_info_st& cells) {
    if (cells.cells.empty()) {
        ConsoleLine(std::cerr) << "错误：单体电池数据指针为空";
        return false;
    }
    // More cells than count are allowed; only fewer are refused. With a count of 24, a vector of
    // 30 passes and one of 20 does not.
    if (cells.cells.size() < cells.count) {
        ConsoleLine(std::cerr) << "错误：单体电池数据只有 " << cells.cells.size() << " 节，少于电池节数 "
                               << cells.count;
        return false;
    }
    return true;
}

}  // namespace

bool BatteryTestFileFormat::createFile(const std::string& directory, const std::string& name) {
    if (name.empty()) {
        ConsoleLine(std::cerr) << "错误：文件名不能为空";
        return false;
    }
    const std::string path = join_path(directory, name);
    if (!directory.empty()) {
        // An existing folder is fine and any other failure shows when the file is opened.
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
    }
    // O_TRUNC empties an existing file of that name, so a second createFile starts over.
    // O_NOFOLLOW refuses a symbolic link in the last component of the path only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ConsoleLine(std::cerr) << "错误：无法创建文件 file " << path;
        return false;
    }
    bool written;
    {
        FdStreamBuf buf(fd);
        std::ostream out(&buf);
        written = writeFileHeader(out) && out.flush().good();
    }
    // close stands first in the condition so that it runs even when the header was not written.
    if (::close(fd) != 0 || !written) {
        ConsoleLine(std::cerr) << "错误：写入文件头失败";
        return false;
    }
    ConsoleLine(std::cout) << "文件创建成功：" << path;
    return true;
}

// The path overloads validate before they open anything, so a refused record leaves the file
// untouched.
bool BatteryTestFileFormat::setHeader(const std::string& path, const head_st& head) {
    if (!validateHeader(head)) return false;
    return append_packet(path, "HEAD", [&](std::ostream& out) { return writeHeaderPacket(out, head); });
}

bool BatteryTestFileFormat::setSettings(const std::string& path, const control_setting_param_un& settings) {
    if (!validateSettings(settings)) return false;
    return append_packet(path, "SETT", [&](std::ostream& out) { return writeSettingsPacket(out, settings); });
}

bool BatteryTestFileFormat::addPackData(const std::string& path, const control_work_test_info_st& pack) {
    if (!validatePackData(pack)) return false;
    return append_packet(path, "PACK", [&](std::ostream& out) { return writePackPacket(out, pack); });
}

bool BatteryTestFileFormat::addCellData(const std::string& path, const monomer_info_st& cells) {
    if (!validateCellData(cells)) return false;
    return append_packet(path, "CELL", [&](std::ostream& out) { return writeCellPacket(out, cells); });
}

bool BatteryTestFileFormat::addStateData(const std::string& path, const store_state_change_info_st& state) {
    if (!validateStateData(state)) return false;
    if (!append_packet(path, "STAT", [&](std::ostream& out) { return writeStatePacket(out, state); })) return false;
    // Reached only once the packet was flushed and the file closed without an error.
    ConsoleLine(std::cout) << "STAT数据包已写入文件：" << path;
    return true;
}

bool BatteryTestFileFormat::writeTail(const std::string& path) {
    return append_packet(path, "TAIL", [&](std::ostream& out) { return writeTailPacket(out); });
}

// The stream overloads write into a stream the caller owns and do not flush it. True therefore
// means that the stream accepted the packet, and a later flush by the caller may still fail.
bool BatteryTestFileFormat::setHeader(std::ostream& out, const head_st& head) {
    return validateHeader(head) && packet_written("HEAD", writeHeaderPacket(out, head));
}

bool BatteryTestFileFormat::setSettings(std::ostream& out, const control_setting_param_un& settings) {
    return validateSettings(settings) && packet_written("SETT", writeSettingsPacket(out, settings));
}

bool BatteryTestFileFormat::addPackData(std::ostream& out, const control_work_test_info_st& pack) {
    return validatePackData(pack) && packet_written("PACK", writePackPacket(out, pack));
}

bool BatteryTestFileFormat::addCellData(std::ostream& out, const monomer_info_st& cells) {
    return validateCellData(cells) && packet_written("CELL", writeCellPacket(out, cells));
}

bool BatteryTestFileFormat::addStateData(std::ostream& out, const store_state_change_info_st& state) {
    return validateStateData(state) && packet_written("STAT", writeStatePacket(out, state));
}

bool BatteryTestFileFormat::writeTail(std::ostream& out) { return packet_written("TAIL", writeTailPacket(out)); }

// Checks the header and the settings before writeToFile opens its temporary, so a refusal here
// leaves an existing file at path as it was.
bool BatteryTestFileFormat::generateFile(const std::string& path, const head_st& head,
                                         const control_setting_param_un& settings,
                                         const std::vector<control_work_test_info_st>& packs,
                                         const std::vector<monomer_info_st>& cells,
                                         const std::vector<store_state_change_info_st>& states) {
    if (!validateHeader(head)) {
        ConsoleLine(std::cerr) << "错误：文件头数据验证失败";
        return false;
    }
    if (!validateSettings(settings)) {
        ConsoleLine(std::cerr) << "错误：设置参数验证失败";
        return false;
    }
    return writeToFile(path, head, settings, packs, cells, states);
}

bool BatteryTestFileFormat::writeToFile(const std::string& path, const head_st& head,
                                        const control_setting_param_un& settings,
                                        const std::vector<control_work_test_info_st>& packs,
                                        const std::vector<monomer_info_st>& cells,
                                        const std::vector<store_state_change_info_st>& states) {
    AtomicFile file;
    std::string why;
    const std::filesystem::path target(path);
    // The folder must already exist, since make_folder is false; createFile, by contrast, makes
    // it.
    if (file.open(target.parent_path().string(), target.filename().string(), false, why) != AtomicFile::Opened::ok) {
        ConsoleLine(std::cerr) << "错误：无法创建文件 writeToFile " << path << " " << why;
        return false;
    }
    std::ostream& out = file.out();
    // Each step gives its failure text, or null when it was written.
    auto step = [&]() -> const char* {
        if (!writeFileHeader(out)) return "错误：写入文件头失败";
        if (!writeHeaderPacket(out, head)) return "错误：写入HEAD数据包失败";
        if (!writeSettingsPacket(out, settings)) return "错误：写入SETT数据包失败";
        for (const auto& p : packs)
            if (!writePackPacket(out, p)) return "错误：写入PACK数据包失败";
        for (const auto& c : cells)
            if (!writeCellPacket(out, c)) return "错误：写入CELL数据包失败";
        for (const auto& s : states)
            if (!writeStatePacket(out, s)) return "错误：写入STAT数据包失败";
        if (!writeTailPacket(out)) return "错误：写入TAIL数据包失败";
        return nullptr;
    };
    if (const char* failure = step()) {
        ConsoleLine(std::cerr) << failure;
        return false;  // the file discards its temporary
    }
    // The packets may so far be only buffered, so a full medium can still show up here. Success
    // may be reported only after commit, when the entry has its final name.
    if (!file.commit(why)) {
        ConsoleLine(std::cerr) << why;
        return false;
    }
    ConsoleLine(std::cout) << "文件生成成功：" << path;
    return true;
}

bool BatteryTestFileFormat::writeFileHeader(std::ostream& out) {
    out.write(kTestFileMagic, kTestFileMagicSize);
    return out.good();
}

// Every packet passes through here: four tag letters, the length from offset 4, then length bytes
// of value. tlv_tag_text returns five characters, of which the fifth is left out. The length
// counts the value alone, not the packet's own head.
bool BatteryTestFileFormat::writeTLVPacket(std::ostream& out, tlv_tag_e tag, const void* value, uint32_t length) {
    unsigned char head[kTlvHeaderSize];
    const std::array<char, 5> letters = tlv_tag_text(tag);
    std::memcpy(head, letters.data(), 4);
    write_u32_le(head + 4, length);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    // A null value or a zero length leaves the packet as its head alone, which is how TAIL is
    // written.
    if (value && length != 0) out.write(static_cast<const char*>(value), length);
    return out.good();
}

bool BatteryTestFileFormat::writeHeaderPacket(std::ostream& out, const head_st& head) {
    const auto value = encode_head(head);
    return writeTLVPacket(out, TLV_TAG_HEAD, value.data(), value.size());
}

bool BatteryTestFileFormat::writeSettingsPacket(std::ostream& out, const control_setting_param_un& settings) {
    const auto value = encode_settings(settings);
    return writeTLVPacket(out, TLV_TAG_SETT, value.data(), value.size());
}

bool BatteryTestFileFormat::writePackPacket(std::ostream& out, const control_work_test_info_st& pack) {
    const auto value = encode_pack(pack);
    return writeTLVPacket(out, TLV_TAG_PACK, value.data(), value.size());
}

// The count is checked here as well as in validateCellData because writeToFile calls this method
// directly. It must come before encode_cells, so that a record with fewer cells than its count is
// never encoded.
bool BatteryTestFileFormat::writeCellPacket(std::ostream& out, const monomer_info_st& cells) {
    if (!holds_counted_cells(cells)) return false;
    const auto value = encode_cells(cells);
    return writeTLVPacket(out, TLV_TAG_CELL, value.data(), static_cast<uint32_t>(value.size()));
}

bool BatteryTestFileFormat::writeStatePacket(std::ostream& out, const store_state_change_info_st& state) {
    const auto value = encode_state(state);
    return writeTLVPacket(out, TLV_TAG_STAT, value.data(), value.size());
}

bool BatteryTestFileFormat::writeTailPacket(std::ostream& out) { return writeTLVPacket(out, TLV_TAG_TAIL, nullptr, 0); }

// Checks in the order product type, test type, time, and prints only the first problem.
bool BatteryTestFileFormat::validateHeader(const head_st& head) {
    if (getProductType(head) == 0) {
        // The field has no zero byte at its end, so the length 2 is given explicitly. The
        // characters may be anything, hence the escaping before they reach the console.
        ConsoleLine(std::cerr) << "错误：无效的产品类型 " << escaped_text(std::string(head.product_type, 2));
        return false;
    }
    if (getTestType(head) == 0) {
        ConsoleLine(std::cerr) << "错误：无效的测试类型 " << escaped_text(std::string(head.test_type, 2));
        return false;
    }
    int t[6];
    getHeaderTime(head, t[0], t[1], t[2], t[3], t[4], t[5]);
    return check_time(t, false);
}

// Accepts every record, but setSettings and generateFile already act on the result, so a check
// added here takes effect in both.
bool BatteryTestFileFormat::validateSettings(const control_setting_param_un&) { return true; }

bool BatteryTestFileFormat::validatePackData(const control_work_test_info_st&) { return true; }

bool BatteryTestFileFormat::validateCellData(const monomer_info_st& cells) {
    if (cells.count < 1 || cells.count > kMaxCells) {
        // The range is written out in the text, here and in allocateMonomerInfo; both must follow
        // a change of kMaxCells.
        ConsoleLine(std::cerr) << "错误：无效的电池节数 " << cells.count << "，有效范围为1-250";
        return false;
    }
    // Must come before the loop, which indexes the vector up to count.
    if (!holds_counted_cells(cells)) return false;
    for (uint32_t i = 0; i < cells.count; ++i) {
        const monomer_cell_st& c = cells.cells[i];
        if (c.voltage > kMaxCellVoltage) {
            // Cells are numbered from 1 in the messages: index 0 is reported as cell 1.
            ConsoleLine(std::cerr) << "错误：第 " << i + 1 << " 节电池电压超出范围 " << c.voltage;
            return false;
        }
        if (c.temperature < kMinCellTemperature || c.temperature > kMaxCellTemperature) {
            ConsoleLine(std::cerr) << "错误：第 " << i + 1 << " 节电池温度超出范围 " << c.temperature
                                   << "，有效范围为-40°C到+80°C";
            return false;
        }
    }
    return true;
}

bool BatteryTestFileFormat::validateStateData(const store_state_change_info_st& state) {
    // The limit itself is already invalid; the highest accepted code is kStopCodeLimit - 1.
    if (state.stop_code >= kStopCodeLimit) {
        ConsoleLine(std::cerr) << "错误：无效的停止原因 " << state.stop_code;
        return false;
    }
    return true;
}

bool BatteryTestFileFormat::setProductType(head_st& head, product_type_e type) {
    if (type > kMaxProductType) {
        ConsoleLine(std::cerr) << "错误：无效的产品类型 " << static_cast<unsigned>(type);
        return false;
    }
    put_type(head.product_type, type);
    return true;
}

bool BatteryTestFileFormat::setTestType(head_st& head, test_type_e type) {
    if (type > kMaxTestType) {
        ConsoleLine(std::cerr) << "错误：无效的测试类型 " << static_cast<unsigned>(type);
        return false;
    }
    put_type(head.test_type, type);
    return true;
}

bool BatteryTestFileFormat::setHeaderTime(head_st& head, int year, int month, int day, int hour, int minute, int second,
                                          const char* version) {
    const int values[6] = {year, month, day, hour, minute, second};
    // Comes before any change, so a refused time leaves the header as it was. It also ensures that
    // year - 2000 lies in 0 to 99 and fits two digits.
    if (!check_time(values, true)) return false;
    if (!version || !*version) version = kDefaultVersion;
    // A version too long for the field is cut so that the text still ends in a zero byte.
    char text[64];
    // The time takes 17 characters, the space one and the version at most 40, so 58 fit into text
    // and n is never cut short. For 2024-03-05 14:07:09 without a version the result is "24-03-05
    // 14:07:09 V1.00".
    const int n = std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d %.40s", year - 2000, month, day, hour,
                                minute, second, version);
    // Clears the rest of an earlier, longer text and supplies the closing zero byte, since at most
    // the field size minus one is copied.
    std::memset(head.header_time, 0, sizeof head.header_time);
    std::memcpy(head.header_time, text, std::min<size_t>(static_cast<size_t>(n), sizeof head.header_time - 1));
    return true;
}

product_type_e BatteryTestFileFormat::getProductType(const head_st& head) {
    return static_cast<product_type_e>(parse_type(head.product_type, kMaxProductType));
}

test_type_e BatteryTestFileFormat::getTestType(const head_st& head) {
    return static_cast<test_type_e>(parse_type(head.test_type, kMaxTestType));
}

// Reads back the text that setHeaderTime writes. The numbers are only parsed, not checked against
// their ranges; validateHeader does that with check_time. version may be null when the caller does
// not want it.
bool BatteryTestFileFormat::getHeaderTime(const head_st& head, int& year, int& month, int& day, int& hour, int& minute,
                                          int& second, char* version) {
    // The text need not end inside the field in a file from outside.
    char text[sizeof head.header_time + 1] = {};
    std::memcpy(text, head.header_time, sizeof head.header_time);
    char read_version[kVersionSize] = {};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The result counts the fields read: 7 with a version, 6 without one, fewer when the time
    // itself does not parse. %7s stops at white space and after seven characters, so a longer
    // version comes back shortened.
    const int fields = std::sscanf(text, "%2d-%2d-%2d %2d:%2d:%2d %7s", &y, &mo, &d, &h, &mi, &s, read_version);
    if (fields < 6) {
        // All six outputs are set even on failure, to 2000-01-01 00:00:00, so callers never see
        // unset values.
        year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        if (version) std::snprintf(version, kVersionSize, "%s", kDefaultVersion);
        return false;
    }
    year = y + 2000, month = mo, day = d, hour = h, minute = mi, second = s;
    // With exactly six fields the caller's buffer is left as it was.
    if (version && fields >= 7) std::memcpy(version, read_version, kVersionSize);
    return true;
}

const char* BatteryTestFileFormat::getProductTypeString(product_type_e type) {
    return type_text(kProductTexts, type, "未知产品类型");
}

const char* BatteryTestFileFormat::getTestTypeString(test_type_e type) {
    return type_text(kTestTexts, type, "未知测试类型");
}

void BatteryTestFileFormat::initMonomerInfo(monomer_info_st& info) {
    info.count = 0;
    info.elapsed_ms = 0;
    info.cells.clear();
    // clear keeps the capacity; shrink_to_fit asks for the memory to be given back.
    info.cells.shrink_to_fit();
}

// Replaces whatever cells the record held with n value-initialised ones. elapsed_ms is not
// touched.
bool BatteryTestFileFormat::allocateMonomerInfo(monomer_info_st& info, uint32_t n) {
    if (n < 1 || n > kMaxCells) {
        ConsoleLine(std::cerr) << "错误：无效的SIZE " << n << "，有效范围为1-250";
        return false;
    }
    try {
        info.cells.assign(n, monomer_cell_st{});
    } catch (const std::bad_alloc&) {
        ConsoleLine(std::cerr) << "错误：无法分配内存给 " << n << " 节电池数据";
        return false;
    }
    // Set only after the vector holds n cells, so that count never promises cells whose allocation
    // failed.
    info.count = n;
    return true;
}

// Releases the cells but keeps count and elapsed_ms. holds_counted_cells refuses such a record
// because its vector is empty.
void BatteryTestFileFormat::freeMonomerInfo(monomer_info_st& info) {
    info.cells.clear();
    info.cells.shrink_to_fit();
}

bool BatteryTestFileFormat::copyMonomerInfo(const monomer_info_st& source, monomer_info_st& destination) {
    // Needed because the destination is emptied next: copying a record onto itself would otherwise
    // lose its cells.
    if (&source == &destination) return true;
    // Freeing first means that the old and the new cells need not be in memory together. The price
    // is that after a failed allocation the destination's former cells are gone.
    freeMonomerInfo(destination);
    try {
        destination.cells = source.cells;
    } catch (const std::bad_alloc&) {
        ConsoleLine(std::cerr) << "错误：无法分配内存给 " << source.cells.size() << " 节电池数据";
        return false;
    }
    destination.count = source.count;
    destination.elapsed_ms = source.elapsed_ms;
    return true;
}

uint16_t BatteryTestFileFormat::intToAscii2Digit(int value) {
    if (value < 0 || value > 99) return 0x3030;
    // The tens digit goes into the high byte: 42 gives '4' = 0x34 and '2' = 0x32, together 0x3432.
    // A value outside 0 to 99 gives 0x3030, the same as 0.
    return static_cast<uint16_t>((('0' + value / 10) << 8) | ('0' + value % 10));
}

int BatteryTestFileFormat::ascii2DigitToInt(uint16_t digits) {
    const int tens = (digits >> 8) - '0';
    const int ones = (digits & 0xFF) - '0';
    // Both characters must be digits. 0x3432 gives 4 and 2, so 42; 0x3A32 gives a tens value of 10
    // and is turned into 0, which a caller cannot tell from a genuine "00".
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return 0;
    return tens * 10 + ones;
}

// Reverses the four bytes whatever the byte order of the host: 0x11223344 becomes 0x44332211.
// Applying it twice gives the first value again.
uint32_t BatteryTestFileFormat::toLittleEndian(uint32_t value) {
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}
