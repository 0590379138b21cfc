/*
 * Checks SensorHdc1080 by writing small text files into a temporary board root and reading them
 * back through the sensor. Most cases follow one path: reading() or set() writes the five
 * attribute files, a get call turns them into a temperature and a humidity, and the filtered
 * variant averages these over the window given to the constructor. The files change between calls
 * on one sensor, so each call has to read them afresh. The averages live in the sensor object,
 * which is why cases that need an empty filter build a new one.
 */
#include "services/sensor_hdc1080.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/board_fixtures.h"

namespace {

// The sensor's IIO folder in the board root, with one attribute file per value.
class SensorTest : public BoardRootTest {
protected:
    // The name must start with a slash, because it is joined to the folder without a separator.
    std::string attribute(const char* file) { return "sys/bus/iio/devices/iio:device1" + std::string(file); }
    void set(const char* file, const std::string& text) { root.write(attribute(file), text); }
    // Deletes one attribute so that the next reading cannot open it; a later reading() writes all
    // five files and so restores it.
    void remove(const char* file) { ::unlink(root.file(attribute(file)).c_str()); }

    // A reading of temperature t and humidity h with unit scales and no offset.
    void reading(float t, float h) {
        set("/in_temp_raw", std::to_string(t * 1000.0f) + "\n");
        set("/in_temp_scale", "1.0\n");
        set("/in_temp_offset", "0\n");
        set("/in_humidityrelative_raw", std::to_string(h * 1000.0f) + "\n");
        set("/in_humidityrelative_scale", "1.0\n");
    }

    // Tests also search this text to tell which diagnostic a failure produced.
    StdCapture err{STDERR_FILENO};  // keeps the expected diagnostics off the test output
};

// The result is (raw + offset) * scale / 1000 for temperature and raw * scale / 1000 for humidity.
// In the second case (26000 - 15887.515151) * 2.517700195 / 1000 gives about 25.46; scaling before
// adding the offset would give about 49.57. The third case shows that text after the number is
// ignored.
TEST_F(SensorTest, ScalesRawValuesWithOffsetBeforeScale) {
    struct Case {
        const char *t_raw, *t_scale, *t_offset, *h_raw, *h_scale;
        float temperature, humidity;
    } cases[] = {
        {"25000", "1.0", "0", "50000", "1.0", 25.0f, 50.0f},
        {"26000", "2.517700195", "-15887.515151", "32768", "1.525878906",
         (26000.0f + -15887.515151f) * 2.517700195f / 1000.0f, 32768.0f * 1.525878906f / 1000.0f},
        {"-40000 extra words", "1", "0", "0", "1", -40.0f, 0.0f},
    };
    for (const auto& c : cases) {
        set("/in_temp_raw", c.t_raw);
        set("/in_temp_scale", c.t_scale);
        set("/in_temp_offset", c.t_offset);
        set("/in_humidityrelative_raw", c.h_raw);
        set("/in_humidityrelative_scale", c.h_scale);
        SensorHdc1080 sensor(5);
        float t = 0, h = 0;
        ASSERT_TRUE(sensor.get_temperature_and_humidity(t, h)) << c.t_raw;
        EXPECT_FLOAT_EQ(t, c.temperature) << c.t_raw;
        EXPECT_FLOAT_EQ(h, c.humidity) << c.t_raw;
    }
}

// The sum is divided by the readings held so far, not by the window size: the third step gives (25
// + 25 + 40) / 3 = 30. At the sixth step the oldest 25 drops out, leaving (25 + 40 + 50 + 60 +
// 100) / 5 = 55.
TEST_F(SensorTest, AveragesTheLastWindowOfReadingsFromTheFirstOne) {
    SensorHdc1080 sensor(5);
    struct Step {
        float t, h;
        float average_t, average_h;
    } steps[] = {
        {25, 40, 25, 40},  // a steady value reads as itself from the first sample
        {25, 40, 25, 40}, {40, 50, 30, 43.33333f}, {50, 60, 35, 47.5f},
        {60, 70, 40, 52}, {100, 100, 55, 64},  // window full: the first 25 leaves
    };
    for (const auto& s : steps) {
        reading(s.t, s.h);
        float t = -1, h = -1;
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h)) << s.t;
        // A tolerance is needed because expected values such as 43.33333 are themselves rounded.
        EXPECT_NEAR(t, s.average_t, 1e-4) << s.t;
        EXPECT_NEAR(h, s.average_h, 1e-4) << s.h;
    }
}

TEST_F(SensorTest, AFailedReadingLeavesTheFilterAndTheOutputsAlone) {
    const char* files[] = {"/in_temp_raw", "/in_temp_scale", "/in_temp_offset", "/in_humidityrelative_raw",
                           "/in_humidityrelative_scale"};
    for (const char* missing : files) {
        SensorHdc1080 sensor(5);
        reading(10, 20);
        float t = 0, h = 0;
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h));

        remove(missing);
        // Values that no reading here produces, so any write to the outputs during the failed call
        // shows up.
        t = 77, h = 88;
        EXPECT_FALSE(sensor.get_filtered_temperature_and_humidity(t, h)) << missing;
        EXPECT_EQ(t, 77) << missing;
        EXPECT_EQ(h, 88) << missing;

        reading(20, 40);  // recovery: the failed second counts for nothing
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h)) << missing;
        // (10 + 20) / 2 = 15. A zero stored for the failed call would give 10, and a repeated 10
        // would give about 13.3.
        EXPECT_FLOAT_EQ(t, 15) << missing;
        EXPECT_FLOAT_EQ(h, 30) << missing;
    }
    EXPECT_NE(err.text().find("Failed to open sensor file: "), std::string::npos);
    EXPECT_NE(err.text().find("Error reading sensor data"), std::string::npos);
}

// Each text fails at a different stage: nothing to read, no finite number, or a number too large
// for a float, as 1e40 is. One NaN or infinity in the window would spoil the averages for as long
// as it stayed there.
TEST_F(SensorTest, TextThatIsNoFiniteNumberFailsTheReading) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "Failed to read sensor data from file: "}, {"abc", "Invalid data in sensor file: "},
        {"nan", "Invalid data in sensor file: "},       {"inf", "Invalid data in sensor file: "},
        {"-inf", "Invalid data in sensor file: "},      {"1e40", "Data out of range in sensor file: "},
    };
    for (const auto& c : cases) {
        SensorHdc1080 sensor(3);
        reading(30, 30);
        float t = 0, h = 0;
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h));
        set("/in_temp_raw", c.text);
        // Taken just before the bad call, so the check below sees only the errors that this call
        // adds.
        const int errors = sensor.get_error_count();
        EXPECT_FALSE(sensor.get_filtered_temperature_and_humidity(t, h)) << c.text;
        EXPECT_GT(sensor.get_error_count(), errors) << c.text;
        EXPECT_NE(err.text().find(c.message), std::string::npos) << c.text;
        reading(60, 60);
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h)) << c.text;
        // Only 30 and 60 are in the window, and their mean is 45.
        EXPECT_FLOAT_EQ(t, 45) << c.text << ": no bad value entered the average";
    }
}

// A raw value outside the limits still enters the window, and the return value depends on the
// average. Here (4 * 25 + 126) / 5 = 45.2 is valid although 126 is above the limit of 125.
TEST_F(SensorTest, OnlyTheFilteredPairDecidesValidity) {
    SensorHdc1080 sensor(5);
    float t = 0, h = 0;
    for (int i = 0; i < 4; ++i) {
        reading(25, 50);
        ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h));
    }
    reading(126, 50);
    EXPECT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h)) << "averaged back into range";
    EXPECT_FLOAT_EQ(t, 45.2f);
    EXPECT_EQ(sensor.get_error_count(), 1) << "the raw reading is counted as invalid";
    EXPECT_NE(err.text().find("Invalid sensor data: Temperature=126°C, Humidity=50%"), std::string::npos);

    // With an empty window the average is the reading itself, so the same 126 now makes the call
    // fail. Unlike a failed read, this failure does write the outputs.
    SensorHdc1080 fresh(5);
    EXPECT_FALSE(fresh.get_filtered_temperature_and_humidity(t, h));
    EXPECT_FLOAT_EQ(t, 126) << "the outputs hold the averages even when invalid";
    EXPECT_NE(err.text().find("Invalid filtered sensor data: Temperature=126°C, Humidity=50%"), std::string::npos);
}

// Needs no board files, since validate_data is called without a sensor object. NaN has to be
// rejected in either position, although it compares as neither below nor above a limit.
TEST(SensorHdc1080Range, BoundsAreIncluded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float t, h;
        bool valid;
    } cases[] = {
        {-40.0f, 0.0f, true},   {125.0f, 100.0f, true},  {-40.01f, 50.0f, false}, {125.01f, 50.0f, false},
        {25.0f, -0.01f, false}, {25.0f, 100.01f, false}, {nan, 50.0f, false},     {25.0f, nan, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SensorHdc1080::validate_data(c.t, c.h), c.valid) << c.t << " " << c.h;
}

// Zero and negative windows behave like a window of 1. A window of 2 would already fail at the
// second value, with 15 instead of 20.
TEST_F(SensorTest, AWindowBelowOneAveragesNothingButTheLastReading) {
    for (int window : {0, -3, 1}) {
        SensorHdc1080 sensor(window);
        float t = 0, h = 0;
        for (float value : {10.0f, 20.0f, 30.0f}) {
            reading(value, value);
            ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h)) << window;
            EXPECT_FLOAT_EQ(t, value) << window;
        }
    }
}

TEST_F(SensorTest, ResetEmptiesTheFilter) {
    SensorHdc1080 sensor(5);
    float t = 0, h = 0;
    reading(100, 100);
    ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h));
    // Without this call the next average would be (100 + 20) / 2 = 60.
    sensor.reset_filter_buffers();
    reading(20, 20);
    ASSERT_TRUE(sensor.get_filtered_temperature_and_humidity(t, h));
    EXPECT_FLOAT_EQ(t, 20);
}

}  // namespace
