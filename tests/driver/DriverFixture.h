// Shared pieces of the driver's unit tests: a plug-in object that is never
// initialized (devices are built directly against a FakeMuxer), helpers to
// build and destroy devices, hand-made packets, and packed-sample helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/OrvelDevice.h"
#include "driver/PlugIn.h"
#include "driver/Stream.h"
#include "driver/muxer/Zent_Mux_Orvel_MuxPacket.h"
#include "platform/AudioHardware.h"
#include "platform/AudioHardwareServer.h"
#include "platform/HostRunLoop.h"
#include "tests/driver/FakeMuxer.h"
#include "tests/support/PackedSamples.h"

namespace DriverTest {

using Zent::CA::HALPlugIn::Orvel::OrvelDevice;
using Zent::CA::HALPlugIn::Orvel::PlugIn;
using Zent::CA::HALPlugIn::Orvel::Stream;
using Zent::Mux::Orvel::MuxPacket;

// Gives the driver's tests devices and packets without a real unit behind them. DriverFixture
// holds one plug-in reference and one fake muxer per test, and hands both to each device
// MakeDevice builds. It keeps those devices in a list, which TearDown empties before it lets the
// plug-in go; a test that wants a device gone sooner calls DestroyDevice, never delete. TestPacket
// pairs a packet header with sample bytes that a test can write and read back by frame and
// channel.
constexpr unsigned kInputPacket = 2;
constexpr unsigned kOutputPacket = 3;

// A packet with its own sample memory: 8 interleaved channels.
struct TestPacket {
    // The samples start as silence: 4 frames of 3-byte samples make 4 * 8 * 3 = 96 zero bytes. The
    // time is stored even when inStamped is false; the flag alone tells the header whether there
    // is one.
    TestPacket(UInt32 inFrames, UInt32 inBytesPerSample, UInt64 inTime = 0, bool inStamped = false,
               bool inMarked = false)
        : mData(size_t(inFrames) * 8 * inBytesPerSample, 0)
    {
        mPacket.GetHeader()->SetFrameCount(inFrames);
        mPacket.GetHeader()->SetHasTime(inStamped);
        mPacket.SetTimeInNanos(inTime);
        mPacket.SetMarked(inMarked);
        mPacket.SetSampleData(mData.data());
    }
    // A little-endian signed sample of the packet.
    void SetSample(UInt32 inFrame, UInt32 inChannel, SInt32 inValue, UInt32 inBytesPerSample)
    {
        // Frame 2, channel 3 at 3 bytes per sample starts at byte (2 * 8 + 3) * 3 = 57. Nothing
        // checks the range, so the frame, the channel and the sample size must fit what the
        // constructor was given.
        TestSupport::WritePackedSample(mData.data() + (size_t(inFrame) * 8 + inChannel) * inBytesPerSample, inValue,
                                       inBytesPerSample);
    }
    SInt32 GetSample(UInt32 inFrame, UInt32 inChannel, UInt32 inBytesPerSample) const
    {
        return TestSupport::ReadPackedSample(mData.data() + (size_t(inFrame) * 8 + inChannel) * inBytesPerSample,
                                             inBytesPerSample);
    }

    MuxPacket mPacket;
    std::vector<UInt8> mData;
};

class DriverFixture : public testing::Test {
protected:
    void SetUp() override
    {
        mPlugIn = new PlugIn(kAudioHardwarePlugInTypeID);
        // This reference is given back by Release in TearDown; the fixture never deletes the
        // plug-in itself.
        mPlugIn->Retain();
        // The event log is shared by the whole process, so what earlier tests left is dropped
        // here.
        AudioHardwareServerClearEvents();
    }
    void TearDown() override
    {
        // Devices hold pointers to the plug-in and the muxer, so they go first, each torn down
        // before it is deleted.
        for (OrvelDevice* theDevice : mDevices) {
            theDevice->Teardown();
            delete theDevice;
        }
        mDevices.clear();
        HostRunLoopFlush();
        mPlugIn->Release();
    }

    // Builds and initializes a device; the fixture destroys it.
    OrvelDevice* MakeDevice(bool inIsInput)
    {
        AudioDeviceID theID = 0;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed claim is
        // recorded and the build carries on.
        EXPECT_EQ(AudioHardwareClaimAudioDeviceID(mPlugIn->GetInterface(), &theID), 0);
        OrvelDevice* theDevice = new OrvelDevice(mPlugIn, &mMuxer, nullptr, theID, inIsInput);
        theDevice->Initialize();
        mDevices.push_back(theDevice);
        return theDevice;
    }
    void DestroyDevice(OrvelDevice* inDevice)
    {
        // The device leaves the list before it is deleted; otherwise TearDown would delete it a
        // second time.
        for (auto it = mDevices.begin(); it != mDevices.end(); ++it) {
            if (*it == inDevice) {
                mDevices.erase(it);
                break;
            }
        }
        inDevice->Teardown();
        delete inDevice;
    }

    // A member of the fixture, so it is still alive when TearDown destroys the devices that point
    // to it.
    FakeMuxer mMuxer;
    PlugIn* mPlugIn = nullptr;
    std::vector<OrvelDevice*> mDevices;
};

}  // namespace DriverTest
