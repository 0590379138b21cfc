// The test-result file: packet images byte for byte, the field helpers, validation before
// a packet is appended, whole files, and files read back whole, cut short or corrupted.
#include "export/battery_test_file_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "test_file_reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Copies the string's whole length, not up to a zero byte, so a text built with an explicit length
// keeps its zeros: the tail image below needs the four that follow "TAIL".
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given. The expected packet images are built with this, field by
// field, apart from the writer under test.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the bytes by shifting, lowest first, so the result does not depend on the machine's own
// byte order: 1025 (0x0401) gives 01 04 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes zeros(size_t n) { return Bytes(n, 0); }

Bytes stream_bytes(const std::ostringstream& out) { return text_bytes(out.str()); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// text, which then fails the comparison with the expected contents.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream closes on return, so the bytes can be read back by name
// straight away.
void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Fills the head through the setters, so a broken setter shows here first. The checks are EXPECT
// because gtest's ASSERT needs a function that returns void.
head_st sample_head(BatteryTestFileFormat& f) {
    head_st h{};
    EXPECT_TRUE(f.setProductType(h, PRODUCT_MONITOR_CHG));
    EXPECT_TRUE(f.setTestType(h, TEST_MONITOR_CHG));
    EXPECT_TRUE(f.setHeaderTime(h, 2025, 3, 7, 14, 5, 9, "V1.01"));
    return h;
}

// Makes a record whose count and cells agree. It does not check n, so the refusal tests can ask it
// for 0 or 251 cells, and tests that need a mismatch change the count or the cells afterwards.
monomer_info_st cells_of(uint32_t n, uint32_t elapsed, uint16_t voltage = 2200, int16_t temperature = 0) {
    monomer_info_st c{};
    c.count = n;
    c.elapsed_ms = elapsed;
    c.cells.assign(n, monomer_cell_st{voltage, 0, temperature, 0});
    return c;
}

// Gtest builds a new fixture for each test, so folder, console capture and format object start
// fresh and no test sees another's files or messages.
class FileFormat : public ::testing::Test {
protected:
    BatteryTestFileFormat format;
    TempDir dir;
    ConsoleCapture console;

    // A file with the magic alone, ready for appends.
    std::string fresh_file() {
        EXPECT_TRUE(format.createFile(dir.path(), "run.CDY"));
        return dir.file("run.CDY");
    }
    // The names in the test's folder, sorted.
    std::vector<std::string> names() const {
        // Directory iteration has no fixed order, hence the sort. The list holds whatever is in
        // the folder, so a temporary file left behind by a write shows up in it.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FileFormat, CreateFileMakesTheFoldersAndWritesOnlyTheMagic) {
    // None of these three nested folders exists in the new temporary folder, so createFile has to
    // make the whole chain.
    const std::string folder = dir.file("mnt/usbdisk/data");
    ASSERT_TRUE(format.createFile(folder, "a.CDY"));
    EXPECT_EQ(file_text(folder + "/a.CDY"), "ABABAABB");
    EXPECT_NE(console.out().find("文件创建成功：" + folder + "/a.CDY"), std::string::npos);

    // A folder ending in a separator takes the name directly; an existing file is truncated.
    write_bytes(folder + "/b.CDY", text_bytes("old contents, longer than the magic"));
    ASSERT_TRUE(format.createFile(folder + "/", "b.CDY"));
    // The old text is longer than eight bytes, so a write that did not truncate would leave its
    // end behind the magic.
    EXPECT_EQ(file_text(folder + "/b.CDY"), "ABABAABB");
}

TEST_F(FileFormat, CreateFileRefusesAnEmptyNameAndAFolderItCannotMake) {
    EXPECT_FALSE(format.createFile(dir.path(), ""));
    EXPECT_NE(console.err().find("错误：文件名不能为空"), std::string::npos);

    // A regular file stands where the folder should be, so neither the folder nor anything beneath
    // it can be created.
    dir.write("plain", "a file where a folder should be");
    EXPECT_FALSE(format.createFile(dir.file("plain"), "a.CDY"));
    EXPECT_NE(console.err().find("错误：无法创建文件"), std::string::npos);
}

// The images pin the layout: a four-byte tag, the length of the value as 32 bits, then the value.
// The length does not count the eight bytes before it, so a tail has length 0.
TEST_F(FileFormat, PacketsAreTagLengthAndLittleEndianValue) {
    control_work_test_info_st pack{};
    pack.elapsed_ms = 0x01020304;
    pack.current = 1025;
    pack.voltage = 2650;
    pack.capacity = 3500;
    pack.extra_code = kPackExtraCode;
    store_state_change_info_st state{};
    state.stop_code = 2047;
    monomer_info_st two = cells_of(2, 5000);
    // The second cell sits on two limits and shows how a signed value is stored: -4000 as 16 bits
    // is 65536 - 4000 = 61536, or 0xF060.
    two.cells[1] = monomer_cell_st{50000, 0, -4000, 0};

    // Each case holds a writer to run and the bytes it must give. The lambdas refer to the records
    // above and run only in the loop. In the head, 32 is 2 + 2 for the types and 28 for the time
    // text: 23 characters and five zeros. In the pack, nine words of four bytes make 36, and the
    // fields left unset come out as zeros.
    struct Case {
        const char* why;
        std::function<bool(std::ostream&)> write;
        Bytes expected;
    } cases[] = {
        {"tail", [&](std::ostream& o) { return format.writeTailPacket(o); },
         text_bytes(std::string("TAIL\0\0\0\0", 8))},
        {"head of product 9, test 0xD0, 2025-03-07 14:05:09 V1.01",
         [&](std::ostream& o) { return format.writeHeaderPacket(o, sample_head(format)); },
         cat({text_bytes("HEAD"), le32(32), text_bytes("09D0"), text_bytes("25-03-07 14:05:09 V1.01"), zeros(5)})},
        {"pack", [&](std::ostream& o) { return format.writePackPacket(o, pack); },
         cat({text_bytes("PACK"), le32(36), le32(0x01020304), le32(1025), le32(0), le32(2650), le32(3500), le32(0),
              le32(0), le32(0), le32(39650)})},
        {"state", [&](std::ostream& o) { return format.writeStatePacket(o, state); },
         cat({text_bytes("STAT"), le32(12), le16(2047), zeros(10)})},
        {"two cells: count, time, then voltage, reserved, signed temperature, reserved",
         [&](std::ostream& o) { return format.writeCellPacket(o, two); },
         cat({text_bytes("CELL"), le32(24), le32(2), le32(5000), le16(2200), le16(0), le16(0), le16(0), le16(50000),
              le16(0), le16(0xF060), le16(0)})},
    };
    for (const auto& c : cases) {
        // A new stream for each case, so the comparison covers that packet alone and would also
        // catch extra bytes at its end.
        std::ostringstream out;
        EXPECT_TRUE(c.write(out)) << c.why;
        EXPECT_EQ(stream_bytes(out), c.expected) << c.why;
    }
}

TEST_F(FileFormat, ACellPacketOf24CellsIs208Bytes) {
    std::ostringstream out;
    ASSERT_TRUE(format.writeCellPacket(out, cells_of(24, 0)));
    const Bytes b = stream_bytes(out);
    // 8 bytes of tag and length, 8 of count and time, and 24 cells of 8 bytes: 8 + 8 + 192 = 208.
    // The length field leaves out the first 8, hence 200.
    ASSERT_EQ(b.size(), 208u);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), le32(200));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), le32(24));
}

TEST_F(FileFormat, SettingsLayTheirViewsOverTheSameWords) {
    control_setting_param_un charge{};
    // The kind decides which view is written into the shared words from offset 72 on. It is also
    // the packet's first field, which is how a reader can tell the views apart.
    charge.kind = kSettingsCharge;
    charge.product_type = PRODUCT_MONITOR_CHG;
    std::strcpy(charge.version, "JC_V0.1");
    charge.base_info.group_type = 18000;
    charge.monitor.duration = 36000000;
    // Four different bytes, so a wrong byte order or a shifted offset cannot give the same image
    // by chance.
    charge.monitor.battery_pack_high_limit = 0xA1B2C3D4;
    charge.charge.voltage = 5640;
    charge.charge.time_limit = 36000000;

    control_setting_param_un discharge{};
    discharge.kind = kSettingsDischarge;
    discharge.discharge.mode = 3;
    discharge.discharge.const_a = 2;
    discharge.discharge.loop_count = 0x2345;

    std::ostringstream out;
    ASSERT_TRUE(format.writeSettingsPacket(out, charge));
    // Both packets go to one stream, so the second must start right after the first, and nothing
    // of the charge settings may turn up in the discharge packet.
    ASSERT_TRUE(format.writeSettingsPacket(out, discharge));
    const Bytes b = stream_bytes(out);
    ASSERT_EQ(b.size(), 2 * (8 + 456u));
    // Cuts n bytes out of a packet's value; the offset counts from behind tag and length. Offset
    // 72 of packet 1 starts at 464 + 8 + 72 = 544.
    auto at = [&](size_t packet, size_t offset, size_t n) {
        const size_t start = packet * (8 + 456) + 8 + offset;
        return Bytes(b.begin() + start, b.begin() + start + n);
    };
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), cat({text_bytes("SETT"), le32(456)}));
    EXPECT_EQ(at(0, 0, 2), le16(2));
    // The product type is a 16-bit number here, while the HEAD packet carries the same type as the
    // two characters "09".
    EXPECT_EQ(at(0, 2, 2), le16(9));
    // The version field has 16 bytes: seven characters, then zeros.
    EXPECT_EQ(at(0, 4, 16), cat({text_bytes("JC_V0.1"), zeros(9)}));
    EXPECT_EQ(at(0, 20, 4), le32(18000));
    EXPECT_EQ(at(0, 28, 4), le32(36000000));
    EXPECT_EQ(at(0, 68, 4), le32(0xA1B2C3D4));
    EXPECT_EQ(at(0, 72, 4), le32(5640));       // charge.voltage over discharge.mode
    EXPECT_EQ(at(0, 100, 4), le32(36000000));  // charge.time_limit
    EXPECT_EQ(at(0, 104, 352), zeros(352));    // no discharge constants in the charge view
    EXPECT_EQ(at(1, 0, 2), le16(1));
    EXPECT_EQ(at(1, 72, 4), le32(3));
    EXPECT_EQ(at(1, 104, 4), le32(2));
    EXPECT_EQ(at(1, 116, 2), le16(0x2345));
    // The loop count ends at 118 and 118 + 338 = 456, so this covers the packet to its last byte.
    EXPECT_EQ(at(1, 118, 338), zeros(338));
}

// Tries the highest accepted value and the one after it: 15 and 16 for products, 0xD8 and 0xD9 for
// tests.
TEST_F(FileFormat, TypeSettersAcceptTheirLastValueAndRefuseTheNext) {
    head_st h{};
    EXPECT_TRUE(format.setProductType(h, PRODUCT_UPS));
    // The two characters fill the field with no zero after them, so the length has to be given
    // when a string is made of it.
    EXPECT_EQ(std::string(h.product_type, 2), "0F");
    EXPECT_FALSE(format.setProductType(h, static_cast<product_type_e>(16)));
    EXPECT_NE(console.err().find("错误：无效的产品类型 16"), std::string::npos);
    EXPECT_EQ(std::string(h.product_type, 2), "0F");  // a refused value changes nothing

    EXPECT_TRUE(format.setTestType(h, TEST_ACTIVATE_CHG_DSG));
    EXPECT_EQ(std::string(h.test_type, 2), "D8");
    EXPECT_FALSE(format.setTestType(h, static_cast<test_type_e>(0xD9)));
    // The message prints the number in decimal: 217 is 0xD9.
    EXPECT_NE(console.err().find("错误：无效的测试类型 217"), std::string::npos);
}

TEST_F(FileFormat, HeaderTimeRefusesFieldsOutOfRange) {
    // Each refused case has a single field out of range, so the message must name that field. The
    // two accepted ones are the first and the last second the range allows.
    struct Case {
        int y, mo, d, h, mi, s;
        const char* message;  // null: accepted
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, nullptr},
        {2099, 12, 31, 23, 59, 59, nullptr},
        {2025, 13, 1, 0, 0, 0, "错误：月份超出范围 13，有效范围为1-12"},
        {2025, 0, 1, 0, 0, 0, "错误：月份超出范围 0，有效范围为1-12"},
        {2025, 1, 32, 0, 0, 0, "错误：日期超出范围 32，有效范围为1-31"},
        {2025, 1, 1, 24, 0, 0, "错误：小时超出范围 24，有效范围为0-23"},
        {2025, 1, 1, 0, 60, 0, "错误：分钟超出范围 60，有效范围为0-59"},
        {2025, 1, 1, 0, 0, 60, "错误：秒数超出范围 60，有效范围为0-59"},
        // A year outside the two digits of the text would read back as another date.
        {1970, 1, 1, 0, 0, 0, "错误：年份超出范围 1970，有效范围为2000-2099"},
        {2100, 1, 1, 0, 0, 0, "错误：年份超出范围 2100，有效范围为2000-2099"},
    };
    for (const auto& c : cases) {
        // Drops the messages of the case before, so the search below can only find this one's.
        console.clear();
        head_st h{};
        const bool ok = format.setHeaderTime(h, c.y, c.mo, c.d, c.h, c.mi, c.s, "V1.01");
        EXPECT_EQ(ok, c.message == nullptr) << c.y << "-" << c.mo << "-" << c.d;
        if (c.message) {
            EXPECT_NE(console.err().find(c.message), std::string::npos) << c.message;
        }
    }
}

TEST_F(FileFormat, HeaderTimeReadsBackWithItsVersion) {
    head_st h{};
    ASSERT_TRUE(format.setHeaderTime(h, 2031, 11, 2, 3, 4, 5, nullptr));
    // With no version given, the setter writes V1.00. The year keeps its last two digits, and
    // reading adds 2000 again: "31" becomes 2031.
    EXPECT_STREQ(h.header_time, "31-11-02 03:04:05 V1.00");
    int y, mo, d, hh, mi, s;
    // Starts with another text, so the check below shows that the getter really wrote the version.
    char version[8] = "x";
    EXPECT_TRUE(format.getHeaderTime(h, y, mo, d, hh, mi, s, version));
    EXPECT_EQ(std::vector<int>({y, mo, d, hh, mi, s}), std::vector<int>({2031, 11, 2, 3, 4, 5}));
    EXPECT_STREQ(version, "V1.00");

    // A version too long for the field is cut, and the text still ends inside it.
    ASSERT_TRUE(format.setHeaderTime(h, 2031, 11, 2, 3, 4, 5, "V1.01-with-a-long-suffix"));
    // The field has 28 bytes. Date, time and the space after them take 18, which leaves nine
    // characters of version ("V1.01-wit") and the closing zero at index 27.
    EXPECT_EQ(h.header_time[27], '\0');
    EXPECT_EQ(std::string(h.header_time), "31-11-02 03:04:05 V1.01-wit");

    // A text that does not parse counts as the start of 2000.
    std::memset(h.header_time, 0, sizeof h.header_time);
    std::strcpy(h.header_time, "no time here");
    // The getter reports failure but still sets its outputs. They hold the 2031 values of the call
    // above, so the defaults seen below must have been written by this call.
    EXPECT_FALSE(format.getHeaderTime(h, y, mo, d, hh, mi, s, version));
    EXPECT_EQ(std::vector<int>({y, mo, d, hh, mi, s}), std::vector<int>({2000, 1, 1, 0, 0, 0}));
    EXPECT_STREQ(version, "V1.00");
}

// The bytes are put into the head directly, past the setters, as they would be when they come from
// a file. This way validateHeader meets values the setters would refuse.
TEST_F(FileFormat, HeaderValidation) {
    struct Case {
        const char* product;
        const char* test;
        const char* time;  // 28 bytes at most; null: 28 bytes without a zero
        const char* message;
    } cases[] = {
        {"09", "D0", "25-03-07 14:05:09 V1.01", nullptr},
        {"0b", "D0", "25-03-07 14:05:09 V1.01", "错误：无效的产品类型 0b"},  // lower case is not a digit
        {"00", "D0", "25-03-07 14:05:09 V1.01", "错误：无效的产品类型 00"},
        {"10", "D0", "25-03-07 14:05:09 V1.01", "错误：无效的产品类型 10"},
        {"09", "D9", "25-03-07 14:05:09 V1.01", "错误：无效的测试类型 D9"},
        {"09", "00", "25-03-07 14:05:09 V1.01", "错误：无效的测试类型 00"},
        {"\n\x1b", "D0", "25-03-07 14:05:09 V1.01", "错误：无效的产品类型 \\n\\x1B\n"},  // a file's bytes, escaped
        {"09", "\r\x7f", "25-03-07 14:05:09 V1.01", "错误：无效的测试类型 \\r\\x7F\n"},
        {"09", "D0", "25-13-07 14:05:09 V1.01", "错误：无效的月份 13，有效范围为1-12"},
        {"09", "D0", "25-03-00 14:05:09 V1.01", "错误：无效的日期 0，有效范围为1-31"},
        {"09", "D0", "25-03-07 14:05:60 V1.01", "错误：无效的秒数 60，有效范围为0-59"},
        {"09", "D0", "garbage", nullptr},  // an unparsable time counts as 2000-01-01
        {"09", "D0", nullptr, nullptr},    // no zero byte: read within the field only
    };
    for (const auto& c : cases) {
        console.clear();
        head_st h{};
        std::memcpy(h.product_type, c.product, 2);
        std::memcpy(h.test_type, c.test, 2);
        // The time text is copied without its zero; the zeroed head supplies it. The null case
        // fills all 28 bytes with '9', so no zero ends the text inside the field.
        if (c.time)
            std::memcpy(h.header_time, c.time, std::strlen(c.time));
        else
            std::memset(h.header_time, '9', sizeof h.header_time);
        EXPECT_EQ(format.validateHeader(h), c.message == nullptr)
            << c.product << c.test << " " << (c.time ? c.time : "");
        if (c.message) {
            EXPECT_NE(console.err().find(c.message), std::string::npos) << c.message;
        }
    }
}

// One file serves all the refused values, and its contents are compared once at the end, so a
// single byte appended by any of the calls fails the test.
TEST_F(FileFormat, RefusedValuesAppendNothing) {
    struct Case {
        const char* why;
        monomer_info_st cells;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"no cells", cells_of(0, 0), "错误：无效的电池节数 0，有效范围为1-250"});
    cases.push_back({"251 cells", cells_of(251, 0), "错误：无效的电池节数 251，有效范围为1-250"});
    // A count with no cells at all and a count with too few cells (2 for 3, next) are separate
    // cases with separate messages.
    monomer_info_st missing{};
    missing.count = 3;
    cases.push_back({"count without cells", std::move(missing), "错误：单体电池数据指针为空"});
    monomer_info_st short_of = cells_of(2, 0);
    short_of.count = 3;
    cases.push_back({"fewer cells than the count", std::move(short_of), "错误：单体电池数据只有 2 节"});
    monomer_info_st high = cells_of(4, 0);
    // Messages count cells from 1, so index 2 is reported as cell 3.
    high.cells[2].voltage = 50001;
    cases.push_back({"voltage above 50000", std::move(high), "错误：第 3 节电池电压超出范围 50001"});
    // Temperatures are in hundredths of a degree: -4001 is -40.01°C, one step below the limit, and
    // 8001 is one step above the other.
    cases.push_back({"temperature below -40", cells_of(1, 0, 2200, -4001),
                     "错误：第 1 节电池温度超出范围 -4001，有效范围为-40°C到+80°C"});
    cases.push_back({"temperature above 80", cells_of(1, 0, 2200, 8001), "错误：第 1 节电池温度超出范围 8001"});

    const std::string path = fresh_file();
    for (const auto& c : cases) {
        console.clear();
        EXPECT_FALSE(format.addCellData(path, c.cells)) << c.why;
        EXPECT_NE(console.err().find(c.message), std::string::npos) << c.why << ": " << console.err();
    }
    store_state_change_info_st state{};
    // One more than the largest stop code, 2047, which the next test appends.
    state.stop_code = 2048;
    EXPECT_FALSE(format.addStateData(path, state));
    EXPECT_NE(console.err().find("错误：无效的停止原因 2048"), std::string::npos);
    head_st bad{};
    EXPECT_FALSE(format.setHeader(path, bad));
    EXPECT_EQ(file_text(path), "ABABAABB");
}

TEST_F(FileFormat, LimitValuesAreAppended) {
    const std::string path = fresh_file();
    // The largest record allowed, with both limits of voltage and temperature spread over its
    // first and last cell, so the check has to accept the ends of the ranges and reach index 249.
    monomer_info_st edge = cells_of(250, 7);
    edge.cells[0] = monomer_cell_st{50000, 0, -4000, 0};
    edge.cells[249] = monomer_cell_st{0, 0, 8000, 0};
    EXPECT_TRUE(format.addCellData(path, edge));
    store_state_change_info_st state{};
    state.stop_code = 2047;
    EXPECT_TRUE(format.addStateData(path, state));
    EXPECT_NE(console.out().find("STAT数据包已写入文件：" + path), std::string::npos);
    // The magic (8), the CELL packet (2016) and the STAT packet (20) make 2044 bytes. An exact
    // size also shows that each packet was appended once.
    EXPECT_EQ(file_text(path).size(), 8 + (8 + 8 + 8 * 250) + (8 + 12u));
}

TEST_F(FileFormat, AppendingToAFileThatCannotBeOpenedFails) {
    // Appending does not make missing folders, unlike createFile.
    EXPECT_FALSE(format.writeTail(dir.file("no/such/folder/run.CDY")));
    EXPECT_NE(console.err().find("错误：无法打开文件 " + dir.file("no/such/folder/run.CDY")), std::string::npos);
}

TEST_F(FileFormat, ALinkInTheFilesPlaceIsRefusedNeverFollowed) {
    TempDir outside;
    const std::string victim = outside.write("victim.txt", "precious");
    // The link lies in the test's folder and points to a file outside it. Creating, appending and
    // writing a whole file must each refuse it; following it would truncate or extend the victim.
    fs::create_symlink(victim, dir.file("run.CDY"));
    EXPECT_FALSE(format.createFile(dir.path(), "run.CDY"));
    EXPECT_FALSE(format.writeTail(dir.file("run.CDY")));
    head_st head{};
    EXPECT_FALSE(format.writeToFile(dir.file("run.CDY"), head, control_setting_param_un{}, {}, {}, {}));
    EXPECT_NE(console.err().find("错误：目标不是普通文件"), std::string::npos);
    EXPECT_EQ(outside.read("victim.txt"), "precious");
    // The link itself must stay as well: a write that put a new file in its place would leave the
    // victim whole but fail here.
    EXPECT_TRUE(fs::is_symlink(dir.file("run.CDY")));
}

// The tens digit is the high byte: 25 is '2' (0x32) and '5' (0x35), so 0x3235. Numbers outside 0
// to 99 become "00".
TEST_F(FileFormat, TwoDigitTextsAndByteSwap) {
    struct Case {
        int value;
        uint16_t digits;
    } to_text[] = {{0, 0x3030}, {7, 0x3037}, {25, 0x3235}, {99, 0x3939}, {100, 0x3030}, {-1, 0x3030}};
    for (const auto& c : to_text) EXPECT_EQ(BatteryTestFileFormat::intToAscii2Digit(c.value), c.digits) << c.value;
    struct Back {
        // The refused texts hold the characters next to the digits: 0x3A follows '9' and 0x2F
        // precedes '0'. One bad character makes the whole value 0, whichever place it is in.
        uint16_t digits;
        int value;
    } back[] = {{0x3235, 25}, {0x3939, 99}, {0x3030, 0}, {0x3A30, 0}, {0x302F, 0}, {0x4130, 0}};
    for (const auto& c : back) EXPECT_EQ(BatteryTestFileFormat::ascii2DigitToInt(c.digits), c.value) << c.digits;
    EXPECT_EQ(BatteryTestFileFormat::toLittleEndian(0x11223344u), 0x44332211u);
}

TEST_F(FileFormat, TypeTexts) {
    EXPECT_STREQ(BatteryTestFileFormat::getProductTypeString(PRODUCT_MONITOR_CHG), "监测充电");
    EXPECT_STREQ(BatteryTestFileFormat::getProductTypeString(PRODUCT_DC_ONLINE_CHG_DSG), "DC型在线充放电产品");
    EXPECT_STREQ(BatteryTestFileFormat::getProductTypeString(PRODUCT_UPS), "UPS");
    // Values outside the enumeration, here just below and just above it, give a fixed text rather
    // than a null pointer, so callers can print the result as it is.
    EXPECT_STREQ(BatteryTestFileFormat::getProductTypeString(static_cast<product_type_e>(0)), "未知产品类型");
    EXPECT_STREQ(BatteryTestFileFormat::getProductTypeString(static_cast<product_type_e>(16)), "未知产品类型");
    EXPECT_STREQ(BatteryTestFileFormat::getTestTypeString(TEST_MONITOR_DSG), "监测放电测试");
    EXPECT_STREQ(BatteryTestFileFormat::getTestTypeString(TEST_ACTIVATE_CHG_DSG), "活化充放电测试");
    EXPECT_STREQ(BatteryTestFileFormat::getTestTypeString(static_cast<test_type_e>(0xC6)), "未知测试类型");
}

TEST_F(FileFormat, CellRecordsAllocateWithinTheirRangeAndCopyApart) {
    monomer_info_st a{};
    format.initMonomerInfo(a);
    EXPECT_FALSE(format.allocateMonomerInfo(a, 0));
    EXPECT_NE(console.err().find("错误：无效的SIZE 0，有效范围为1-250"), std::string::npos);
    EXPECT_FALSE(format.allocateMonomerInfo(a, 251));
    // Sets the count and makes that many zeroed cells, so the two agree from the start.
    ASSERT_TRUE(format.allocateMonomerInfo(a, 3));
    EXPECT_EQ(a.count, 3u);
    ASSERT_EQ(a.cells.size(), 3u);
    EXPECT_EQ(a.cells[2].voltage, 0);
    a.cells[1].voltage = 2150;
    a.elapsed_ms = 42;

    // The target starts with more cells than the source, so the copy must replace its ten cells
    // and not just overwrite the first three.
    monomer_info_st b = cells_of(10, 0);
    ASSERT_TRUE(format.copyMonomerInfo(a, b));
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(b.elapsed_ms, 42u);
    ASSERT_EQ(b.cells.size(), 3u);
    a.cells[1].voltage = 1;
    EXPECT_EQ(b.cells[1].voltage, 2150);  // its own cells
    format.freeMonomerInfo(a);
    EXPECT_TRUE(a.cells.empty());
    // A freed record has no cells and is refused by the same check that guards the appends.
    EXPECT_FALSE(format.validateCellData(a));
}

// A whole file through generateFile, as the bytes of a good file for the reading tests.
class WholeFile : public FileFormat {
protected:
    std::vector<control_work_test_info_st> packs;
    std::vector<monomer_info_st> cells;
    std::vector<store_state_change_info_st> states;
    control_setting_param_un settings{};
    std::string path;

    // The path can use dir here because the base class, with its members, is constructed first.
    WholeFile() : path(dir.file("whole.CDY")) {
        // The three records differ in everything the reading test looks at, so a mixed-up order
        // shows. Record i has 2 + i cells, which gives CELL values of 24, 32 and 40 bytes; the
        // corruption test computes its offsets from these sizes.
        for (uint32_t i = 0; i < 3; ++i) {
            control_work_test_info_st p{};
            p.elapsed_ms = i * 5000;
            p.voltage = 2650 + i;
            p.extra_code = kPackExtraCode;
            packs.push_back(p);
            // The index is unsigned, so it is made an int before the minus sign; record 2 then
            // gets temperature -2.
            cells.push_back(
                cells_of(2 + i, i * 5000, static_cast<uint16_t>(2100 + i), static_cast<int16_t>(-static_cast<int>(i))));
        }
        store_state_change_info_st s{};
        s.stop_code = 0x50D;
        states.push_back(s);
        settings.kind = kSettingsCharge;
        settings.product_type = PRODUCT_MONITOR_CHG;
        settings.charge.voltage = 5640;
    }

    // Writes the fixture's current records to path and returns the bytes read from disk. A test
    // that changes the records must call this first if it wants the good file.
    Bytes good_file() {
        EXPECT_TRUE(format.generateFile(path, sample_head(format), settings, packs, cells, states));
        const std::string text = file_text(path);
        return Bytes(text.begin(), text.end());
    }
    // Reads bytes written to a file of their own; the reason when refused.
    bool read(const Bytes& b, test_result_file& out) {
        // A separate file leaves the one at path untouched. It is overwritten at each call, and
        // the console is cleared so that only this read's reason is in it.
        const std::string p = dir.file("read.CDY");
        write_bytes(p, b);
        console.clear();
        return read_test_result_file(p, out);
    }
};

// Steps from packet to packet by their lengths, starting behind the eight bytes of the magic. It
// stops when fewer than eight bytes are left for a tag and a length.
std::vector<std::string> tags_of(const Bytes& file) {
    std::vector<std::string> tags;
    for (size_t at = 8; at + 8 <= file.size();) {
        tags.emplace_back(file.begin() + at, file.begin() + at + 4);
        // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more
        // shifted by 24 does not fit an int.
        const uint32_t length = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
        at += 8 + length;
    }
    return tags;
}

TEST_F(WholeFile, GenerateFileWritesEveryPacketInOrderAndReadsBack) {
    const Bytes b = good_file();
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), text_bytes("ABABAABB"));
    EXPECT_EQ(tags_of(b), std::vector<std::string>(
                              {"HEAD", "SETT", "PACK", "PACK", "PACK", "CELL", "CELL", "CELL", "STAT", "TAIL"}));
    EXPECT_NE(console.out().find("文件生成成功：" + path), std::string::npos);
    // The folder may hold the finished file and nothing else.
    EXPECT_EQ(names(), std::vector<std::string>({"whole.CDY"})) << "no temporary is left";

    test_result_file back;
    ASSERT_TRUE(read_test_result_file(path, back)) << console.err();
    EXPECT_EQ(std::string(back.head.header_time), "25-03-07 14:05:09 V1.01");
    EXPECT_EQ(back.settings.kind, kSettingsCharge);
    EXPECT_EQ(back.settings.charge.voltage, 5640u);
    ASSERT_EQ(back.packs.size(), 3u);
    EXPECT_EQ(back.packs[2].elapsed_ms, 10000u);
    EXPECT_EQ(back.packs[2].voltage, 2652u);
    ASSERT_EQ(back.cells.size(), 3u);
    EXPECT_EQ(back.cells[2].count, 4u);
    // Record 2 has four cells, so index 3 is its last: voltage 2100 + 2 and temperature -2, which
    // shows that the sign survives the 16-bit field.
    EXPECT_EQ(back.cells[2].cells[3].voltage, 2102);
    EXPECT_EQ(back.cells[2].cells[3].temperature, -2);
    ASSERT_EQ(back.states.size(), 1u);
    EXPECT_EQ(back.states[0].stop_code, 0x50D);
}

TEST_F(WholeFile, AFailedWholeWriteKeepsTheOlderFile) {
    const Bytes old = good_file();
    // The count stays 3 while the cells are gone. In file order this packet comes after HEAD,
    // SETT, the PACKs and a good CELL, so the failure concerns a file that is otherwise fine.
    cells[1].cells.clear();  // cannot be written
    EXPECT_FALSE(format.writeToFile(path, sample_head(format), settings, packs, cells, states));
    EXPECT_NE(console.err().find("错误：写入CELL数据包失败"), std::string::npos);
    EXPECT_EQ(text_bytes(file_text(path)), old);
    EXPECT_EQ(names(), std::vector<std::string>({"whole.CDY"})) << "no temporary is left";

    head_st bad = sample_head(format);
    // Turns "09" into "0b". The head is refused, and the target must not even be created.
    bad.product_type[1] = 'b';
    EXPECT_FALSE(format.generateFile(dir.file("other.CDY"), bad, settings, packs, cells, states));
    EXPECT_NE(console.err().find("错误：文件头数据验证失败"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("other.CDY")));

    // Writing a whole file does not make missing folders either; only createFile does.
    EXPECT_FALSE(format.writeToFile(dir.file("no/folder/x.CDY"), sample_head(format), settings, packs, {}, states));
    EXPECT_NE(console.err().find("错误：无法创建文件 writeToFile"), std::string::npos);
}

TEST_F(WholeFile, EveryFileCutShortIsRefused) {
    const Bytes b = good_file();
    test_result_file back;
    // Tries each length from 0 to one byte short. That includes cuts exactly between packets,
    // where what remains is a row of complete packets: without its TAIL the file must still be
    // refused.
    for (size_t n = 0; n < b.size(); ++n)
        EXPECT_FALSE(read(Bytes(b.begin(), b.begin() + static_cast<long>(n)), back)) << "cut at " << n;
    // The uncut bytes must pass, otherwise the refusals above would prove nothing.
    EXPECT_TRUE(read(b, back)) << console.err();
}

TEST_F(WholeFile, CorruptedFilesAreRefusedWithTheirReason) {
    const Bytes good = good_file();
    // Offsets of the packets of the good file.
    const size_t head = 8, sett = head + 8 + 32, pack = sett + 8 + 456;
    const size_t cell = pack + 3 * (8 + 36);
    // The CELL packets start at 644 and take 32, 40 and 48 bytes, so STAT starts at 764. These
    // sums rest on the fixture's records and must change with them.
    const size_t stat = cell + (8 + 8 + 16) + (8 + 8 + 24) + (8 + 8 + 32);
    ASSERT_EQ(tags_of(good)[8], "STAT");
    // Overwrites bytes of a copy in place. The size and the other packets stay as they were, so
    // the damage named in the case is the only one.
    auto patch = [&](size_t at, const Bytes& with) {
        Bytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Each packet stays intact and only the order is wrong, so the refusal must come from the
    // order check.
    auto swap_packets = [&]() {  // SETT before HEAD
        Bytes b(good.begin(), good.begin() + 8);
        b.insert(b.end(), good.begin() + sett, good.begin() + pack);
        b.insert(b.end(), good.begin() + head, good.begin() + sett);
        b.insert(b.end(), good.begin() + pack, good.end());
        return b;
    };
    // Adds bytes between two packets and moves the rest along, which keeps the packets behind them
    // whole.
    auto insert_at = [&](size_t at, const Bytes& what) {
        Bytes b = good;
        b.insert(b.begin() + static_cast<long>(at), what.begin(), what.end());
        return b;
    };
    // Offsets into a packet count from its tag: 4 is the length, 8 the first byte of the value. In
    // a CELL packet the count is at 8 and the first voltage at 16. The first CELL has 8 + 2 * 8 =
    // 24 bytes of value, so a count of 3 contradicts it. A claimed length of four gigabytes must
    // be refused from the number alone.
    struct Case {
        const char* why;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"other magic", patch(0, text_bytes("ABABAABA")), "错误：文件头标识无效"},
        {"unknown tag", patch(pack, text_bytes("PAKK")), "数据包类型未知"},
        {"HEAD one byte long", patch(head + 4, le32(33)), "错误：HEAD数据包长度无效 33"},
        {"CELL claims four gigabytes", patch(cell + 4, le32(0xFFFFFFF0u)), "错误：CELL数据包长度无效 4294967280"},
        {"CELL of no cells", insert_at(stat, cat({text_bytes("CELL"), le32(8), le32(0), le32(0)})),
         "错误：CELL数据包长度无效 8"},
        {"CELL count other than its length", patch(cell + 8, le32(3)), "错误：CELL数据包长度 24 与电池节数 3 不符"},
        {"cell voltage above the limit", patch(cell + 16, le16(50001)), "错误：第 1 节电池电压超出范围 50001"},
        {"stop code 2048", patch(stat + 8, le16(2048)), "错误：无效的停止原因 2048"},
        {"lower-case product type", patch(head + 8, text_bytes("0b")), "错误：无效的产品类型 0b"},
        {"SETT first", swap_packets(), "错误：第 1 个数据包不应是SETT"},
        {"second HEAD", insert_at(pack, Bytes(good.begin() + head, good.begin() + sett)), "不应是HEAD"},
        {"bytes after TAIL", cat({good, Bytes{0}}), "错误：TAIL数据包之后还有数据"},
        {"PACK one byte longer", patch(pack + 4, le32(36 + 1)), "错误：PACK数据包长度无效 37"},
    };
    for (const auto& c : cases) {
        test_result_file back;
        EXPECT_FALSE(read(c.bytes, back)) << c.why;
        EXPECT_NE(console.err().find(c.message), std::string::npos) << c.why << ": " << console.err();
    }
    console.clear();
    test_result_file back;
    // A file that does not exist has its own reason, apart from those for damaged contents.
    EXPECT_FALSE(read_test_result_file(dir.file("missing.CDY"), back));
    EXPECT_NE(console.err().find("错误：无法打开文件"), std::string::npos);
}

}  // namespace
