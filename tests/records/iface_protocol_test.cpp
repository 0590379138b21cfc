// The backend protocol pages' view of the host's device registry.
#include "records/iface_protocol.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "storage/schema.h"
#include "storage/sqlite_db.h"
#include "support/log_capture.h"
#include "support/storage_fixture.h"

namespace {

// Works on the registry from two sides: the functions under test use the shared database object,
// while the fixture seeds and checks through its own connection. Init has to come first, as it
// sets up the file and table that the second connection uses.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        SqliteDbHolder::Instance().Init(folder.path());
        main = folder.open(folder.main_file());
    }
    // Writes a row as the host would, past the protocol functions, so models and parameter texts
    // they would not produce can be tried.
    void host_row(const std::string& model, const std::string& extra_para) {
        wmb_device d;
        d.model = model;
        d.extra_para = extra_para;
        d.port = 3;
        const auto& t = storage::table_of<wmb_device>();
        SQLite::Statement st(*main, t.insert_all);
        t.insert(*main, st, d);
    }
    std::string column(const std::string& name, uint32_t id) {
        // A column name cannot be a bound parameter, so it is quoted into the text; only the id is
        // bound.
        SQLite::Statement st(*main, "SELECT \"" + name + "\" FROM device WHERE id = ?");
        st.bind(1, static_cast<int64_t>(id));
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns one.
        EXPECT_TRUE(st.executeStep());
        return st.getColumn(0).getString();
    }

    DatabaseFolder folder;
    std::unique_ptr<SQLite::Database> main;
};

// Fills an entry with recognisable values, so a field the read leaves alone can be told from one
// it sets to 0. Entry i gets mark 50 + i and id 950 + i.
protocol_param marked(uint8_t mark) {
    protocol_param p{};
    p.id = 900 + mark;
    p.type = mark;
    p.addr = mark;
    p.param1 = p.param2 = p.param3 = mark;
    return p;
}

}  // namespace

TEST_F(ProtocolTest, PageRowsTakeTypeAndParametersFromTheRegistry) {
    host_row("wmbchargeryfy", R"({"addr":"3","param1":5})");
    host_row("", R"({"addr":1,"param1":2,"param2":3,"param3":4})");
    host_row("someothermodel", "not JSON");
    host_row("wmbkd", "[1,2]");
    protocol_param rows[kProtocolPageRows];
    for (uint8_t i = 0; i < kProtocolPageRows; ++i) rows[i] = marked(static_cast<uint8_t>(50 + i));

    // The first argument is a row offset, not a page number: offset 1 in four rows leaves three,
    // and rows[0] is the second host row.
    ASSERT_EQ(protocol_get_info(1, rows), 3) << "three rows from the second on";
    EXPECT_EQ(rows[0].id, 2u);
    EXPECT_EQ(rows[0].port, 3u);
    EXPECT_EQ(rows[0].type, 0) << "an empty model is type 0";
    EXPECT_EQ(rows[0].param3, 4);
    EXPECT_EQ(rows[1].type, 51) << "a model not in the table keeps the entry's type";
    EXPECT_EQ(rows[1].addr, 51) << "text that is not JSON keeps the four values";
    EXPECT_EQ(rows[2].type, 1);
    EXPECT_EQ(rows[2].param1, 52) << "JSON that is not an object counts as unparsable";
    for (int i = 3; i < kProtocolPageRows; ++i) EXPECT_EQ(rows[i].id, 900u + 50 + i) << "entries after the page stay";

    ASSERT_EQ(protocol_get_info(0, rows), 4);
    EXPECT_EQ(rows[0].type, 11);
    // The address was stored as the text "3" and is still read as a number.
    EXPECT_EQ(rows[0].addr, 3);
    EXPECT_EQ(rows[0].param1, 5);
    // Once the text parses as an object, a missing key gives 0. Only text that cannot be used
    // keeps the entry's old values, as in the first read.
    EXPECT_EQ(rows[0].param2, 0);
    EXPECT_EQ(rows[0].param3, 0);
}

TEST_F(ProtocolTest, AnAddedRowCarriesThePagesColumns) {
    protocol_param p{};
    p.port = 1;
    p.addr = 2;
    p.type = 11;
    p.param2 = 1;
    p.param3 = 1;
    protocol_add_info(p);
    EXPECT_EQ(column("model", 1), "wmbchargeryfy");
    EXPECT_EQ(column("device_id", 1), "11000011");
    EXPECT_EQ(column("device_vendor", 1), "WMB");
    // The name is built as port#address@model.
    EXPECT_EQ(column("device_name", 1), "1#2@wmbchargeryfy");
    // The stored text ends in a line break, and host-side comparisons of the whole column would
    // see it.
    EXPECT_EQ(column("extra_para", 1), "{\"addr\":2,\"param1\":0,\"param2\":1,\"param3\":1}\n");
    EXPECT_EQ(column("dev_type", 1), "2");
    EXPECT_EQ(column("data_id", 1), "0") << "a new row has no id of its own yet";
    EXPECT_EQ(column("threshold_setting", 1), "");
}

TEST_F(ProtocolTest, AnEditedRowKeepsTheHostsOtherColumns) {
    host_row("wmbcharger2", R"({"addr":1})");
    // Fills columns that a page entry does not carry. An update that rewrote the whole row from
    // the entry would wipe them.
    main->exec("UPDATE device SET threshold_setting = '{\"t\":1}', added_by = 'host', rid = 'R7', is_uploadB = 1");
    protocol_param rows[kProtocolPageRows] = {};
    // The read supplies the row id that the update needs, and port 3, which appears in the new
    // name.
    ASSERT_EQ(protocol_get_info(0, rows), 1);
    rows[0].type = 13;
    rows[0].addr = 4;
    rows[0].param1 = 60;
    LogCapture log;
    protocol_update_info(rows[0]);
    EXPECT_TRUE(log.contains("protocol update info 1 ****************************************"));
    EXPECT_EQ(column("device_name", 1), "3#4@wmbcharger2");
    EXPECT_EQ(column("extra_para", 1), "{\"addr\":4,\"param1\":60,\"param2\":0,\"param3\":0}\n");
    EXPECT_EQ(column("data_id", 1), "1") << "the second write gives the row its own id as data id";
    EXPECT_EQ(column("threshold_setting", 1), "{\"t\":1}");
    EXPECT_EQ(column("added_by", 1), "host");
    EXPECT_EQ(column("rid", 1), "R7");
    EXPECT_EQ(column("is_uploadB", 1), "1");
}

TEST(ProtocolModels, TypesNameTheModelsAndOutOfRangeTypesNone) {
    EXPECT_STREQ(prot[0], "");
    EXPECT_STREQ(prot[8], "wmbcharger3");
    EXPECT_STREQ(prot[14], "wmbnc15");
    protocol_param p{};
    // Types 0 to 14 index the model table; 15 is the first one past it and must give an empty
    // model, not a read beyond the end.
    p.type = 15;
    EXPECT_EQ(protocol_device_row(p).model, "");
}
