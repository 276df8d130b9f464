/*
 * Turns the time done and the channel peaks into lines of text and writes them over the previous
 * drawing. Lines composes a drawing without touching the terminal; Update sends it and keeps the
 * number of lines in mDrawnLines, which the next Update or Finish uses to move the cursor back up.
 * Nothing else may be written to the terminal between drawings, or that count no longer matches
 * the screen. On a dumb terminal Update only collects the time and the highest peaks, and Finish
 * prints them.
 */
#include "tools/Meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/ToolConsole.h"

Meter::Meter(std::string inLabel, double inTotalSeconds, unsigned inChannels)
    : mLabel(std::move(inLabel)),
      mTotal(inTotalSeconds),
      mChannels(inChannels),
      mActive(ToolConsole::ErrIsTerminal() && !ToolConsole::IsQuiet()),
      mPlain(ToolConsole::IsDumbTerminal()),
      mHighest(inChannels, 0.0f)
{
}

Meter::~Meter() { Finish(); }

std::string Meter::TimeText(double inSeconds)
{
    // Written as a negation so that NaN becomes 0 as well as negative times.
    if (!(inSeconds > 0)) {
        inSeconds = 0;
    }
    // Stops at 99:59.9, which keeps the text at seven characters.
    inSeconds = std::min(inSeconds, 99 * 60 + 59.9);
    // Rounded to tenths before it is split, so the carry reaches the minutes: 59.96 s is 600
    // tenths and reads 01:00.0, not 00:60.0.
    int tenths = int(std::lround(inSeconds * 10));
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d.%d", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

std::string Meter::LevelBar(float inPeak, unsigned inWidth)
{
    // A zero peak has no logarithm; -100 lies below the bar's floor of -60 and leaves it empty.
    double db = inPeak > 0 ? 20 * std::log10(double(inPeak)) : -100;
    double fill = (db + 60) / 60;
    // A peak of 0.5 is about -6 dB, a fill of 0.9, so 36 of 40 cells. Peaks above 1 stop at the
    // full width.
    unsigned cells = fill <= 0 ? 0 : fill >= 1 ? inWidth : unsigned(fill * inWidth + 0.5);
    std::string bar;
    for (unsigned i = 0; i < inWidth; ++i) {
        bar += i < cells ? "#" : "-";
    }
    return bar;
}

std::string Meter::LevelText(float inPeak)
{
    if (!(inPeak > 0)) {
        return " -inf dB";
    }
    // Rounded to the tenth shown; a full-scale peak of a 24-bit word (just
    // under 1) reads 0.0, not -0.0.
    double tenths = std::round(20 * std::log10(double(inPeak)) * 10);
    // Negative zero compares equal to 0, so this assignment drops its sign: a peak just under 1
    // rounds to -0.0 tenths and would otherwise print with a minus.
    if (tenths == 0) {
        tenths = 0;
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%5.1f dB", tenths / 10);
    return text;
}

std::vector<std::string> Meter::Lines(const std::string& inLabel, double inDoneSeconds, double inTotalSeconds,
                                      const std::vector<float>& inPeaks, unsigned inChannels, unsigned inColumns)
{
    // Every line stays shorter than the terminal, so none wraps and the
    // redraw goes back over exactly the lines written.
    unsigned room = std::max(inColumns, 2u) - 1;
    // A job of no length counts as complete, which also avoids dividing by 0.
    double fraction = inTotalSeconds > 0 ? std::clamp(inDoneSeconds / inTotalSeconds, 0.0, 1.0) : 1.0;
    char tail[64];
    std::snprintf(tail, sizeof(tail), " %s / %s %3d%%", TimeText(inDoneSeconds).c_str(),
                  TimeText(inTotalSeconds).c_str(), int(fraction * 100));
    // The label first (its end, when it is too long: the file's name), then
    // a bar of 10 to 30 cells if there is room for one.
    std::string label = inLabel;
    size_t fixed = std::string(tail).size();
    size_t labelRoom = room > fixed ? room - fixed : 0;
    if (label.size() > labelRoom) {
        // With 34 characters of room and a tail of 23, 11 are left: "playing take.wav" becomes
        // "...take.wav". With 3 or fewer left the label is dropped, as the dots alone would fill
        // them.
        label = labelRoom > 3 ? "..." + label.substr(label.size() - (labelRoom - 3)) : "";
    }
    // The 3 is for the space and the two brackets around the bar.
    size_t barRoom = room > fixed + label.size() + 3 ? room - fixed - label.size() - 3 : 0;
    unsigned width = unsigned(std::min<size_t>(barRoom, 30));
    std::string progress = label + tail;
    if (width >= 10) {
        unsigned filled = unsigned(fraction * width);
        std::string bar(filled, '=');
        // The arrow takes one of the unfilled cells, so the bar keeps its width: at half of 30 it
        // is 15 signs, the arrow and 14 spaces. A full bar has no arrow.
        if (filled < width) {
            bar += '>';
            bar.append(width - filled - 1, ' ');
        }
        progress = label + " [" + bar + "]" + tail;
    }
    std::vector<std::string> lines;
    // Cut once more, since on a very narrow terminal the times alone can be longer than the room.
    lines.push_back(progress.substr(0, room));
    for (unsigned c = 0; c < inChannels; ++c) {
        // A channel without a reading is shown as silent.
        float peak = c < inPeaks.size() ? inPeaks[c] : 0.0f;
        char head[32];
        std::snprintf(head, sizeof(head), "  ch %u ", c + 1);
        std::string level = LevelText(peak);
        // The 3 is for the two bars and the space around the level cells.
        size_t used = std::string(head).size() + level.size() + 3;
        unsigned barWidth = room > used ? unsigned(std::min<size_t>(room - used, 40)) : 0;
        std::string line = head;
        line += barWidth >= 8 ? "|" + LevelBar(peak, barWidth) + "| " : "";
        line += level;
        lines.push_back(line.substr(0, room));
    }
    return lines;
}

void Meter::Update(double inDoneSeconds, const std::vector<float>& inPeaks)
{
    if (!mActive) {
        return;
    }
    mDone = inDoneSeconds;
    mUpdated = true;
    for (size_t c = 0; c < mHighest.size() && c < inPeaks.size(); ++c) {
        mHighest[c] = std::max(mHighest[c], inPeaks[c]);
    }
    if (mPlain) {
        return;
    }
    FILE* out = ToolConsole::Err();
    std::string text;
    // Each drawn line ends with a newline, so the cursor rests just below the last one, and going
    // up by their number reaches the first.
    if (mDrawnLines > 0) {
        // Back to the first line drawn.
        text += "\x1b[" + std::to_string(mDrawnLines) + "A";
    }
    // A terminal too short for every meter gets the progress line alone, so
    // that the redraw never has to go back above the top of the screen.
    unsigned channels = ToolConsole::ErrRows() > mChannels + 1 ? mChannels : 0;
    std::vector<std::string> lines = Lines(mLabel, inDoneSeconds, mTotal, inPeaks, channels, ToolConsole::ErrColumns());
    for (const std::string& line : lines) {
        // Erases the old line before writing, so a shorter text leaves no remains of a longer one.
        text += "\r\x1b[K" + line + "\n";
    }
    std::fputs(text.c_str(), out);
    std::fflush(out);
    mDrawnLines = unsigned(lines.size());
}

void Meter::Finish()
{
    if (!mActive) {
        return;
    }
    FILE* out = ToolConsole::Err();
    if (mPlain) {
        // Without an Update there is nothing to report; clearing the flag afterwards keeps the
        // destructor from printing the line again.
        if (mUpdated) {
            std::string line = mLabel + ": " + TimeText(mDone) + " / " + TimeText(mTotal) + ", peaks (dB):";
            for (float peak : mHighest) {
                std::string level = LevelText(peak);
                level.resize(level.size() - 3);  // without " dB"
                line += " " + level.substr(level.find_first_not_of(' '));
            }
            std::fprintf(out, "%s\n", line.c_str());
            std::fflush(out);
            mUpdated = false;
        }
        return;
    }
    if (mDrawnLines > 0) {
        // Goes up to the first drawn line and erases from there to the end of the screen. The
        // count then returns to 0, so a second call leaves the screen alone.
        std::fprintf(out, "\x1b[%uA\x1b[J", mDrawnLines);
        std::fflush(out);
        mDrawnLines = 0;
    }
}
