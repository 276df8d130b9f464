/*
 * Builds JSON text in one string, mText, adding separators and layout as values arrive. Each key
 * and value first goes through BeforeValue, which uses mFirst, a stack with one flag per open
 * container, to decide whether a comma is due. Begin and End calls must balance, since the End
 * methods read the top of that stack without checking it. Inside an object, Key must come before
 * each value.
 */
#include "tools/JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

void JsonWriter::Indent()
{
    // On one line only a comma earns a space, so an array of two reads [1, 2] with none inside the
    // brackets.
    if (mLayout == Layout::kOneLine) {
        if (!mText.empty() && mText.back() == ',') {
            mText += ' ';
        }
        return;
    }
    mText += '\n';
    mText.append(2 * mFirst.size(), ' ');
}

void JsonWriter::BeforeValue()
{
    // Key has already written the comma and the indentation, so its value follows on the same
    // line.
    if (mAfterKey) {
        mAfterKey = false;
        return;
    }
    if (!mFirst.empty()) {
        if (!mFirst.back()) {
            mText += ',';
        }
        mFirst.back() = false;
        Indent();
    }
}

void JsonWriter::BeginObject()
{
    BeforeValue();
    mText += '{';
    mFirst.push_back(true);
}

void JsonWriter::EndObject()
{
    bool empty = mFirst.back();
    // Popped before Indent, so the closing brace lines up with the level outside; an empty object
    // stays {}.
    mFirst.pop_back();
    if (!empty) {
        Indent();
    }
    mText += '}';
    if (mFirst.empty()) {
        mText += '\n';
    }
}

void JsonWriter::BeginArray()
{
    BeforeValue();
    mText += '[';
    mFirst.push_back(true);
}

void JsonWriter::EndArray()
{
    bool empty = mFirst.back();
    mFirst.pop_back();
    if (!empty) {
        Indent();
    }
    mText += ']';
    if (mFirst.empty()) {
        mText += '\n';
    }
}

JsonWriter& JsonWriter::Key(const std::string& inKey)
{
    BeforeValue();
    WriteString(inKey);
    mText += ": ";
    mAfterKey = true;
    return *this;
}

void JsonWriter::String(const std::string& inValue)
{
    BeforeValue();
    WriteString(inValue);
}

void JsonWriter::WriteString(const std::string& inValue)
{
    mText += '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as below 0x20 and are copied
    // unchanged.
    for (unsigned char c : inValue) {
        switch (c) {
        case '"': mText += "\\\""; break;
        case '\\': mText += "\\\\"; break;
        case '\n': mText += "\\n"; break;
        case '\r': mText += "\\r"; break;
        case '\t': mText += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                mText += escaped;
            } else {
                mText += char(c);
            }
        }
    }
    mText += '"';
}

void JsonWriter::Number(double inValue)
{
    BeforeValue();
    // JSON has no infinity or NaN.
    if (!std::isfinite(inValue)) {
        mText += "null";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.17g", inValue);
    if (inValue == std::floor(inValue) && std::fabs(inValue) < 1e15) {
        std::snprintf(text, sizeof(text), "%.0f", inValue);
        mText += text;
        return;
    }
    // The shortest text that reads back the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof(shorter), "%.*g", precision, inValue);
        // 0.1 stops at precision 1, where 17 digits would give 0.10000000000000001.
        if (std::strtod(shorter, nullptr) == inValue) {
            std::snprintf(text, sizeof(text), "%s", shorter);
            break;
        }
    }
    mText += text;
}

void JsonWriter::Integer(long long inValue)
{
    BeforeValue();
    mText += std::to_string(inValue);
}

void JsonWriter::Bool(bool inValue)
{
    BeforeValue();
    mText += inValue ? "true" : "false";
}

void JsonWriter::Null()
{
    BeforeValue();
    mText += "null";
}

void JsonWriter::Raw(const std::string& inJson)
{
    BeforeValue();
    // Drops the newline a finished writer ends with, so a comma or bracket can follow directly.
    size_t end = inJson.find_last_not_of('\n');
    mText += end == std::string::npos ? std::string() : inJson.substr(0, end + 1);
}

std::string JsonWriter::GetText() const { return mText; }
