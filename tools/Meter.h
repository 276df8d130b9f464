// A progress bar with elapsed and total time and one level meter per channel
// (peaks in dBFS: 20·log10 of the peak), on the real standard error. It
// draws only when that is a terminal and the tool isn't quiet; otherwise
// every call does nothing.
//
// On a terminal that can move the cursor it is redrawn in place, sized to
// the terminal's width (on one too short for every meter, the progress line
// alone), and cleared when the job ends (Finish, or the
// destructor when the job is cut short). On a dumb terminal ($TERM dumb or
// unset) nothing is redrawn: Finish writes one plain line with the time done
// and the highest peak of each channel.
//
// Update is called by the main thread; the levels come from the IOProc
// through IOProcTransfer's peak readings.
#pragma once

#include <string>
#include <vector>

class Meter {
public:
    // inLabel: "playing f.wav", inTotalSeconds: the length of the job.
    Meter(std::string inLabel, double inTotalSeconds, unsigned inChannels);
    ~Meter();

    bool IsActive() const { return mActive; }
    // Redraws with the audio time done and each channel's peak (0 .. 1).
    void Update(double inDoneSeconds, const std::vector<float>& inPeaks);
    // Clears the lines drawn (or writes the plain line); called by the
    // destructor too, and does nothing the second time.
    void Finish();

    // "00:03.2"
    static std::string TimeText(double inSeconds);
    // A bar of inWidth cells for a level in dBFS from -60 to 0.
    static std::string LevelBar(float inPeak, unsigned inWidth);
    // " -6.0 dB", "  0.0 dB" (never "-0.0"), " -inf dB".
    static std::string LevelText(float inPeak);
    // The lines of one drawing, each shorter than inColumns.
    static std::vector<std::string> Lines(const std::string& inLabel, double inDoneSeconds, double inTotalSeconds,
                                          const std::vector<float>& inPeaks, unsigned inChannels, unsigned inColumns);

private:
    std::string mLabel;
    double mTotal;
    unsigned mChannels;
    bool mActive;
    bool mPlain;               // a dumb terminal: one line at the end
    unsigned mDrawnLines = 0;  // lines on screen to go back over
    double mDone = 0;
    bool mUpdated = false;
    std::vector<float> mHighest;  // per channel, for the plain line
};
