// Checks for the tool's option values, applied by CLI11 while it parses the
// command line: a value that isn't a finite number in range, or a name the
// tool doesn't know, is a usage error naming the option before anything is
// loaded. One definition of each check, so that every command accepts the
// same values in the same words.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

class OptionChecks {
public:
    // A finite decimal number from inMinimum to inMaximum (inclusive). NaN,
    // infinities, hexadecimal floats and trailing text are refused.
    static CLI::Validator Number(double inMinimum, double inMaximum);
    // As Number, but the lower bound itself is refused (seconds must be > 0).
    static CLI::Validator PositiveNumber(double inMaximum);
    // A whole decimal number from inMinimum to inMaximum.
    static CLI::Validator WholeNumber(long long inMinimum, long long inMaximum);
    // One of a few whole numbers ("48000", "48000.0").
    static CLI::Validator Choice(std::initializer_list<long long> inValues);
    // An input connector by any of the names the tool knows (sdi, aes,
    // aes/ebu, adat, spdif, s/pdif, analog, or the data-source item 'isdi'
    // ...); the value is rewritten to the connector's short name.
    static CLI::Validator Connector();
    // A comma-separated list of connectors, or "none"; rewritten likewise.
    static CLI::Validator ConnectorList();

    // Reads inText as a finite decimal number, optionally followed by
    // inUnit ("hz"; any case); false for anything else (empty, NaN,
    // infinities, hexadecimal, out of the range of a double, other text).
    static bool ParseFinite(const std::string& inText, double& outValue, const char* inUnit = nullptr);
    // inText without leading and trailing spaces, tabs and newlines.
    static std::string Trim(const std::string& inText);
    // "0.001", "3600", "-999".
    static std::string BoundText(double inValue);
};
