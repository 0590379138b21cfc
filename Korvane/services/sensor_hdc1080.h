// The board's temperature and humidity sensor, read through the attribute files of its
// industrial-I/O driver (values in thousandths), each quantity smoothed by a moving
// average over the last N good readings. Owned by one thread; no lock.
#pragma once

#include <string>
#include <vector>

class SensorHdc1080 {
public:
    static const std::string IIO_DEVICE_PATH;
    static const std::string TEMP_RAW_FILE;
    static const std::string TEMP_SCALE_FILE;
    static const std::string TEMP_OFFSET_FILE;
    static const std::string HUMID_RAW_FILE;
    static const std::string HUMID_SCALE_FILE;

    // window: the number of readings averaged; below 1 counts as 1.
    explicit SensorHdc1080(int window);

    // One reading passed through both filters. True when a reading was taken and both
    // averages lie in the sensor's range; the outputs then hold the averages. A failed
    // reading leaves the filters and the outputs untouched and answers false.
    bool get_filtered_temperature_and_humidity(float& temperature, float& humidity);
    // One unfiltered reading in degrees Celsius and percent relative humidity; false,
    // with the outputs untouched, when an attribute cannot be read. Out-of-range values
    // are stored all the same (and counted as errors).
    bool get_temperature_and_humidity(float& temperature, float& humidity);
    // One attribute file: its first word as a finite float. 0 on success, -1 on failure.
    int read_sensor_value(const std::string& file, float& value);
    // Temperature -40..125 degrees Celsius and humidity 0..100 %RH, bounds included.
    static bool validate_data(float temperature, float humidity);
    int get_error_count() const { return error_count_; }
    // Whether the latest reading failed because a value was not a finite number (rather
    // than a file that could not be read).
    bool last_reading_not_finite() const { return not_finite_; }
    void reset_filter_buffers();

private:
    // The last N samples of one quantity; the average is over those filled so far.
    struct Ring {
        std::vector<float> samples;
        int index = 0;
        int filled = 0;
    };
    float moving_average_filter(float sample, Ring& ring);
    // The board path of an attribute file.
    static std::string attribute(const std::string& file);

    int error_count_ = 0;
    bool not_finite_ = false;
    int window_;
    Ring temperature_;
    Ring humidity_;
};
