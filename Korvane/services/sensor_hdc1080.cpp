/*
 * Turns the sensor driver's text files into degrees Celsius and percent humidity, then smooths
 * each quantity through its own ring of samples. A filtered reading first takes an unfiltered one,
 * which parses five attribute files in turn and gives up at the first failure; a completed reading
 * goes into both rings, and the averages are range-checked last. The steps share an error counter,
 * which only grows, and a not-finite flag, which is cleared at the start of each reading.
 */
#include "services/sensor_hdc1080.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "base/board.h"
#include "base/console_line.h"

const std::string SensorHdc1080::IIO_DEVICE_PATH = "/sys/bus/iio/devices/iio:device1";
const std::string SensorHdc1080::TEMP_RAW_FILE = "/in_temp_raw";
const std::string SensorHdc1080::TEMP_SCALE_FILE = "/in_temp_scale";
const std::string SensorHdc1080::TEMP_OFFSET_FILE = "/in_temp_offset";
const std::string SensorHdc1080::HUMID_RAW_FILE = "/in_humidityrelative_raw";
const std::string SensorHdc1080::HUMID_SCALE_FILE = "/in_humidityrelative_scale";

// The window is clamped before the rings are sized, because moving_average_filter also uses it as
// a modulus: 0 would divide by zero there, and a negative value would become a huge size in
// assign. A window of 0 or -5 gives one slot, so the average is the sample itself.
SensorHdc1080::SensorHdc1080(int window) : window_(window < 1 ? 1 : window) { reset_filter_buffers(); }

void SensorHdc1080::reset_filter_buffers() {
    for (Ring* ring : {&temperature_, &humidity_}) {
        // assign sets the length as well as the contents, so the constructor and a later reset can
        // share this code. The zeros never enter an average, since only the filled slots are
        // summed.
        ring->samples.assign(static_cast<size_t>(window_), 0.0f);
        ring->index = 0;
        ring->filled = 0;
    }
}

std::string SensorHdc1080::attribute(const std::string& file) { return board::path(IIO_DEVICE_PATH + file); }

int SensorHdc1080::read_sensor_value(const std::string& file, float& value) {
    std::ifstream in(file);
    if (!in) {
        ConsoleLine(std::cerr) << "Failed to open sensor file: " << file;
        ++error_count_;
        return -1;
    }
    std::string word;
    if (!(in >> word)) {
        ConsoleLine(std::cerr) << "Failed to read sensor data from file: " << file;
        ++error_count_;
        return -1;
    }
    float parsed;
    try {
        // stof throws invalid_argument when the word does not begin with a number and out_of_range
        // when the number does not fit a float; both end as -1 here.
        parsed = std::stof(word);
    } catch (const std::invalid_argument& e) {
        ConsoleLine(std::cerr) << "Invalid data in sensor file: " << file << ". Error: " << e.what();
        ++error_count_;
        return -1;
    } catch (const std::out_of_range& e) {
        ConsoleLine(std::cerr) << "Data out of range in sensor file: " << file << ". Error: " << e.what();
        ++error_count_;
        return -1;
    }
    // "nan" and "inf" convert but are no reading.
    if (!std::isfinite(parsed)) {
        ConsoleLine(std::cerr) << "Invalid data in sensor file: " << file << ". Error: not a finite number";
        ++error_count_;
        not_finite_ = true;
        return -1;
    }
    // Written only after every check has passed, so a failure leaves the caller's variable as it
    // was.
    value = parsed;
    return 0;
}

bool SensorHdc1080::validate_data(float temperature, float humidity) {
    return temperature >= -40.0f && temperature <= 125.0f && humidity >= 0.0f && humidity <= 100.0f;
}

bool SensorHdc1080::get_temperature_and_humidity(float& temperature, float& humidity) {
    not_finite_ = false;
    float temp_raw, temp_scale, temp_offset, humid_raw, humid_scale;
    // The chain stops at the first failing file, so a failed read adds one error, not five, and
    // the locals are used only when all of them are set.
    if (read_sensor_value(attribute(TEMP_RAW_FILE), temp_raw) != 0 ||
        read_sensor_value(attribute(TEMP_SCALE_FILE), temp_scale) != 0 ||
        read_sensor_value(attribute(TEMP_OFFSET_FILE), temp_offset) != 0 ||
        read_sensor_value(attribute(HUMID_RAW_FILE), humid_raw) != 0 ||
        read_sensor_value(attribute(HUMID_SCALE_FILE), humid_scale) != 0) {
        ConsoleLine(std::cerr) << "Error reading sensor data";
        return false;
    }
    // The offset is in raw units, so it is added before scaling: raw 10000, offset -4000 and scale
    // 10 give 6000 * 10 / 1000 = 60 degrees.
    const float t = (temp_raw + temp_offset) * temp_scale / 1000.0f;
    const float h = humid_raw * humid_scale / 1000.0f;
    // Finite files can still multiply out of the float range.
    if (!std::isfinite(t) || !std::isfinite(h)) {
        ConsoleLine(std::cerr) << "Error reading sensor data";
        ++error_count_;
        not_finite_ = true;
        return false;
    }
    temperature = t;
    humidity = h;
    if (!validate_data(t, h)) {
        ConsoleLine(std::cerr) << "Invalid sensor data: Temperature=" << t << "°C, Humidity=" << h << "%";
        ++error_count_;
    }
    return true;
}

float SensorHdc1080::moving_average_filter(float sample, Ring& ring) {
    ring.samples[static_cast<size_t>(ring.index)] = sample;
    // Wraps round so that the next sample replaces the oldest. With a window of 3, the samples 10,
    // 20, 30, 40 give the averages 10, 15, 20, 30; the 40 overwrites the 10.
    ring.index = (ring.index + 1) % window_;
    // Slots fill from 0 upward, so the first filled ones are exactly those that hold samples.
    // Counting before the division keeps the divisor at 1 or more.
    if (ring.filled < window_) ++ring.filled;
    // Summed afresh from the ring, so no rounding drift or old value lingers in a running sum.
    float sum = 0.0f;
    for (int i = 0; i < ring.filled; ++i) sum += ring.samples[static_cast<size_t>(i)];
    return sum / static_cast<float>(ring.filled);
}

bool SensorHdc1080::get_filtered_temperature_and_humidity(float& temperature, float& humidity) {
    float t, h;
    if (!get_temperature_and_humidity(t, h)) return false;
    const float average_t = moving_average_filter(t, temperature_);
    const float average_h = moving_average_filter(h, humidity_);
    temperature = average_t;
    humidity = average_h;
    // Unlike the early return above, a false from here comes after the outputs have received the
    // averages and the rings have taken the sample.
    if (!validate_data(average_t, average_h)) {
        ConsoleLine(std::cerr) << "Invalid filtered sensor data: Temperature=" << average_t
                               << "°C, Humidity=" << average_h << "%";
        ++error_count_;
        return false;
    }
    return true;
}
