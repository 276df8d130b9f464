/*
 * Builds the checks that the command line parser, CLI11, runs on option values. Each validator
 * returns an empty string to accept a value or a message to refuse it, and gets the text by
 * reference, so it can also replace it. Number and PositiveNumber leave the text as typed; the
 * others rewrite an accepted value into one standard form, so that later code meets a single
 * spelling. The fractional checks and Choice share ParseFinite, while the connector checks rely on
 * KestroSession for the names.
 */
#include "tools/OptionChecks.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/KestroSession.h"
#include "tools/PropertyCodec.h"

namespace {

std::string Lower(std::string inText)
{
    for (char& c : inText) {
        // The cast matters: tolower is undefined for negative values other than EOF, which a plain
        // char beyond ASCII can be.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return inText;
}

std::string RangeText(double inMinimum, double inMaximum)
{
    return OptionChecks::BoundText(inMinimum) + " to " + OptionChecks::BoundText(inMaximum);
}

}  // namespace

std::string OptionChecks::Trim(const std::string& inText)
{
    size_t first = inText.find_first_not_of(" \t\n");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = inText.find_last_not_of(" \t\n");
    return inText.substr(first, last - first + 1);
}

std::string OptionChecks::BoundText(double inValue) { return PropertyCodec::NumberText(inValue); }

// Reads a whole text as one finite decimal number, with an optional unit after it when inUnit is
// given. On failure outValue is left untouched.
bool OptionChecks::ParseFinite(const std::string& inText, double& outValue, const char* inUnit)
{
    std::string text = Lower(Trim(inText));
    if (inUnit != nullptr) {
        std::string unit = Lower(inUnit);
        // The unit may be missing, and its case doesn't matter: with "kHz" as the unit, " 96 KHz"
        // becomes "96 khz" and then "96". A text that is nothing but the unit isn't stripped.
        if (text.size() > unit.size() && text.compare(text.size() - unit.size(), unit.size(), unit) == 0) {
            text = Trim(text.substr(0, text.size() - unit.size()));
        }
    }
    // Decimal numbers only: strtod would also read "nan", "inf" and "0x1p3".
    if (text.empty() || text.find_first_not_of("0123456789+-.e") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on overflow but doesn't clear it on success, so an old ERANGE would refuse
    // a good number.
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // The character check lets through texts that aren't numbers. "--1" converts nothing, "1e" and
    // "1-2" stop before the end, and "1e999" overflows; each is refused here.
    if (end == text.c_str() || *end != 0 || errno == ERANGE || !std::isfinite(value)) {
        return false;
    }
    outValue = value;
    return true;
}

CLI::Validator OptionChecks::Number(double inMinimum, double inMaximum)
{
    // The lambda captures by value, here and in the validators below, because it runs when the
    // command line is parsed, after this function has returned.
    std::string range = RangeText(inMinimum, inMaximum);
    return CLI::Validator(
        [=](std::string& ioValue) -> std::string {
            double value = 0;
            if (!ParseFinite(ioValue, value)) {
                return "'" + ioValue + "' is not a number (want " + range + ")";
            }
            // Both bounds are themselves allowed.
            if (value < inMinimum || value > inMaximum) {
                return ioValue + " is out of range (want " + range + ")";
            }
            return {};
        },
        BoundText(inMinimum) + ".." + BoundText(inMaximum), "Number");
}

CLI::Validator OptionChecks::PositiveNumber(double inMaximum)
{
    std::string range = "more than 0, at most " + BoundText(inMaximum);
    return CLI::Validator(
        [=](std::string& ioValue) -> std::string {
            double value = 0;
            if (!ParseFinite(ioValue, value)) {
                return "'" + ioValue + "' is not a number (want " + range + ")";
            }
            // Unlike in Number, the lower bound is left out: 0 is refused, as the round bracket in
            // the option's description shows.
            if (!(value > 0) || value > inMaximum) {
                return ioValue + " is out of range (want " + range + ")";
            }
            return {};
        },
        "(0.." + BoundText(inMaximum) + "]", "PositiveNumber");
}

CLI::Validator OptionChecks::WholeNumber(long long inMinimum, long long inMaximum)
{
    std::string range = std::to_string(inMinimum) + " to " + std::to_string(inMaximum);
    return CLI::Validator(
        [=](std::string& ioValue) -> std::string {
            std::string text = Trim(ioValue);
            // The position of the first character that isn't a sign, so it may be 0 or 1: "5"
            // gives 0, "-5" gives 1, "--5" gives 2 and is refused. A lone sign finds none, and
            // npos fails the test too.
            size_t digits = text.find_first_not_of("+-");
            bool whole = !text.empty() && digits <= 1 && digits < text.size() &&
                         text.find_first_not_of("0123456789", digits) == std::string::npos;
            if (!whole) {
                return "'" + ioValue + "' is not a whole number (want " + range + ")";
            }
            errno = 0;
            long long value = std::strtoll(text.c_str(), nullptr, 10);
            // On overflow strtoll returns the nearest limit of long long, which could lie within
            // the range, so ERANGE has to be checked as well.
            if (errno == ERANGE || value < inMinimum || value > inMaximum) {
                return ioValue + " is out of range (want " + range + ")";
            }
            // Drops spaces, a plus sign and leading zeros: " +0048" becomes "48".
            ioValue = std::to_string(value);
            return {};
        },
        std::to_string(inMinimum) + ".." + std::to_string(inMaximum), "WholeNumber");
}

CLI::Validator OptionChecks::Choice(std::initializer_list<long long> inValues)
{
    std::vector<long long> values(inValues);
    std::string list;
    std::string braces;
    for (size_t i = 0; i < values.size(); ++i) {
        // For 44100, 48000 and 96000 the message reads "44100, 48000 or 96000", and the option's
        // description gets the same values with plain commas.
        list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + std::to_string(values[i]);
        braces += (i == 0 ? "" : ",") + std::to_string(values[i]);
    }
    return CLI::Validator(
        [=](std::string& ioValue) -> std::string {
            double value = 0;
            if (!ParseFinite(ioValue, value)) {
                return "'" + ioValue + "' is not a number (want " + list + ")";
            }
            for (long long choice : values) {
                // Compared as numbers, not as text, so "48e3" and "48000.0" both match 48000 and
                // are rewritten as "48000".
                if (value == double(choice)) {
                    ioValue = std::to_string(choice);
                    return {};
                }
            }
            return ioValue + " is not offered (want " + list + ")";
        },
        "{" + braces + "}", "Choice");
}

CLI::Validator OptionChecks::Connector()
{
    return CLI::Validator(
        [](std::string& ioValue) -> std::string {
            // An empty name means the connector isn't known; otherwise the name returned replaces
            // what was typed.
            std::string name = KestroSession::ConnectorName(ioValue);
            if (name.empty()) {
                return "unknown connector '" + ioValue + "' (" + KestroSession::ConnectorNames() + ")";
            }
            ioValue = name;
            return {};
        },
        "{sdi,aes,adat,spdif,analog}", "Connector");
}

CLI::Validator OptionChecks::ConnectorList()
{
    return CLI::Validator(
        [](std::string& ioValue) -> std::string {
            // Taken as "none" only when it is the entire text, in any case; inside a list it is
            // looked up like any other word.
            if (Lower(Trim(ioValue)) == "none") {
                ioValue = "none";
                return {};
            }
            std::string names;
            size_t start = 0;
            // Takes one word per turn. For "sdi, aes" the first comma is at 3, so the words are
            // "sdi" and, from position 4 and trimmed, "aes"; finding no further comma ends the
            // loop. A trailing comma leaves an empty word, which is looked up too. Order and
            // repeats are kept.
            while (true) {
                size_t comma = ioValue.find(',', start);
                std::string word =
                    Trim(ioValue.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                std::string name = KestroSession::ConnectorName(word);
                if (name.empty()) {
                    return "unknown connector '" + word + "' (" + KestroSession::ConnectorNames() +
                           ", comma-separated, or none)";
                }
                names += (names.empty() ? "" : ",") + name;
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            // Replaced only after every word has been accepted, so a refused list stays as typed.
            ioValue = names;
            return {};
        },
        "{sdi,aes,adat,spdif,analog},...|none", "ConnectorList");
}
