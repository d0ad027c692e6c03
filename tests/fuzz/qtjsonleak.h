#pragma once

#include <QByteArray>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Whether a text repeats a key within one JSON object. Qt 5.15's
// QJsonDocument::fromJson leaks what a later duplicate replaces; the readers
// that keep Qt's JSON (replies that come seldom, see mftp/json/jsonreader.h)
// are fuzzed without such texts, so that any other leak still stops the run.
// A text this strict parser refuses counts too: Qt may still read it, and the
// duplicate may stand after the point where the check stopped.
inline bool hasDuplicateJsonKeys(const QByteArray &text)
{
    struct KeyCheck : nlohmann::json_sax<nlohmann::json>
    {
        std::vector<std::set<std::string>> objects;
        bool duplicate = false;
        bool refused = false;

        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t &) override { return true; }
        bool string(string_t &) override { return true; }
        bool binary(binary_t &) override { return true; }
        bool start_object(std::size_t) override
        {
            objects.emplace_back();
            return true;
        }
        bool key(string_t &name) override
        {
            duplicate = !objects.back().insert(name).second;
            return !duplicate;
        }
        bool end_object() override
        {
            objects.pop_back();
            return true;
        }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t,
                         const std::string &,
                         const nlohmann::detail::exception &) override
        {
            refused = true;
            return false;
        }
    } check;
    nlohmann::json::sax_parse(text.constBegin(),
                              text.constEnd(),
                              &check,
                              nlohmann::json::input_format_t::json,
                              /* strict */ false);
    return check.duplicate || check.refused;
}
