// JSON helpers: command payloads in the compact form the devices expect, and lenient
// reading of the host's device parameters.
#pragma once

#include <json/json.h>

#include <string>

// Compact text with members in ascending key order, no blanks and one line feed at the end.
std::string json_compact(const Json::Value& v);

// Parses text into an object. False (and out cleared) when the text does not parse or is
// not a JSON object; never throws.
bool json_parse_object(const std::string& text, Json::Value& out);

// A member read as a decimal integer the way atoi reads text: a string is converted like
// atoi, an integral or real number taken as it is; both saturate to int. A missing member
// or any other type gives 0.
int json_member_int(const Json::Value& object, const char* name);
