/*
 * Tests settings codes against the connectors, word sizes and rates accepted here, with one
 * predicate for each kind of code. The check for one direction applies three predicates to that
 * direction's fields, while the check for whole settings passes when the search for a failing key
 * finds none.
 */
#include "unit/ServableSettings.h"

namespace Kestro {
namespace Unit {

using Zent::Orvel::Settings;

bool ServableSettings::IsConnectorCode(UInt32 inCode)
{
    // Exactly one known connector bit may be set: 4 & 3 is 0 and passes this part, 6 & 5 is 4 and
    // fails. Zero would pass both mask tests, so it is excluded first.
    return inCode != 0 && (inCode & (inCode - 1)) == 0 && (inCode & ~kAllConnectors) == 0;
}

bool ServableSettings::IsFrameRateCode(UInt32 inCode)
{
    return inCode == Settings::kFrameRate2997 || inCode == Settings::kFrameRate25;
}

bool ServableSettings::IsWordSizeCode(UInt32 inCode)
{
    return inCode == Settings::kWordSize16 || inCode == Settings::kWordSize24;
}

bool ServableSettings::IsSampleRateCode(UInt32 inCode)
{
    return inCode == Settings::kSampleRate44100 || inCode == Settings::kSampleRate48000 ||
           inCode == Settings::kSampleRate96000;
}

bool ServableSettings::CanServe(const Settings& inSettings, bool inIsInput)
{
    // The frame rate isn't examined for a single direction, so true here doesn't mean the whole
    // settings pass.
    const UInt32 format = inIsInput ? inSettings.audioinformat : inSettings.audiooutformat;
    const UInt32 wordSize = inIsInput ? inSettings.audioinwordsize : inSettings.audiooutwordsize;
    const UInt32 rate = inIsInput ? inSettings.audioinsamplerate : inSettings.audiooutsamplerate;
    return IsConnectorCode(format) && IsWordSizeCode(wordSize) && IsSampleRateCode(rate);
}

bool ServableSettings::CanServe(const Settings& inSettings) { return FindUnservableKey(inSettings) == nullptr; }

const char* ServableSettings::FindUnservableKey(const Settings& inSettings)
{
    struct Check {
        const char* mKey;
        UInt32 mCode;
        bool (*mIsKnown)(UInt32);
    };
    // Order matters when several codes fail, since the first one's key is returned. The keys are
    // string literals, so the pointer outlives this local table.
    const Check checks[] = {
        {"framerate", inSettings.framerate, IsFrameRateCode},
        {"audioinformat", inSettings.audioinformat, IsConnectorCode},
        {"audioinwordsize", inSettings.audioinwordsize, IsWordSizeCode},
        {"audioinsamplerate", inSettings.audioinsamplerate, IsSampleRateCode},
        {"audiooutformat", inSettings.audiooutformat, IsConnectorCode},
        {"audiooutwordsize", inSettings.audiooutwordsize, IsWordSizeCode},
        {"audiooutsamplerate", inSettings.audiooutsamplerate, IsSampleRateCode},
    };
    for (const Check& check : checks) {
        if (!check.mIsKnown(check.mCode)) {
            return check.mKey;
        }
    }
    return nullptr;
}

}  // namespace Unit
}  // namespace Kestro
