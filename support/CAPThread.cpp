/*
 * Runs one routine on a detached pthread and keeps its scheduling policy in a block shared by the
 * object and the thread. Start hands the new thread a heap-allocated reference to that block;
 * Entry takes it over, records the thread's ID, applies the recorded policy and then calls the
 * routine. The setters change the record and apply it under the same mutex, so a change made
 * before the thread has an ID is simply picked up by Entry. When the routine returns, Entry resets
 * the running state.
 */
#include "support/CAPThread.h"

#include <cstdio>
#include <mutex>

#include "platform/ThreadPolicy.h"
#include "support/CAException.h"

// What the object and its thread share. Guarded by mMutex.
struct CAPThread::SharedState {
    std::mutex mMutex;
    ThreadRoutine mEntry = nullptr;
    void* mParameter = nullptr;
    pthread_t mPThread{};
    bool mIsRunning = false;
    ThreadPolicyThreadID mThreadID = 0;  // 0 until the thread has started
    SInt32 mDefaultPriority = kThreadPolicyDefaultPriority;
    UInt32 mPriority = kThreadPolicyDefaultPriority;
    UInt32 mPeriod = 0;
    UInt32 mQuantum = 0;
    UInt32 mConstraint = 0;
    bool mIsPreemptible = true;
    bool mUsesTimeConstraints = false;
};

namespace {

// Applies the recorded policy to the thread. mMutex held; the thread is
// alive (it clears its ID under the same lock before it ends). A refusal is
// reported and the thread runs on with what it got.
void ApplyPolicyLocked(CAPThread::SharedState& ioState, const char* inCaller)
{
    // With no ID there is nothing to apply to; the values stay recorded for the next Entry.
    if (ioState.mThreadID == 0) {
        return;
    }
    kern_return_t theResult;
    if (ioState.mUsesTimeConstraints) {
        theResult = ThreadPolicySetTimeConstraint(ioState.mThreadID, ioState.mPeriod, ioState.mQuantum,
                                                  ioState.mConstraint, ioState.mIsPreemptible);
    } else {
        // Precedence is an offset from the default priority, so the cast keeps the subtraction
        // signed: with a default of 31, priority 40 gives 9 and priority 20 gives -11.
        theResult = ThreadPolicySetPrecedence(ioState.mThreadID, SInt32(ioState.mPriority) - ioState.mDefaultPriority);
    }
    if (theResult != KERN_SUCCESS) {
        std::fprintf(stderr, "%s: the thread's scheduling policy was not granted (%d)\n", inCaller, int(theResult));
    }
}

}  // namespace

// The default priority is read from the thread that constructs the object, not from the one Start
// creates later. No lock is needed here because no other thread can have the state yet.
CAPThread::CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPriority)
    : mState(std::make_shared<SharedState>()),
      mDefaultPriority(ThreadPolicyGetPriority(ThreadPolicyGetCurrentThread(), true))
{
    mState->mEntry = inThreadRoutine;
    mState->mParameter = inParameter;
    mState->mDefaultPriority = mDefaultPriority;
    mState->mPriority = inPriority;
}

CAPThread::CAPThread(ThreadRoutine inThreadRoutine, void* inParameter, UInt32 inPeriod, UInt32 inQuantum,
                     UInt32 inComputationConstraint, bool inIsPreemptible)
    : CAPThread(inThreadRoutine, inParameter, kThreadPolicyDefaultPriority)
{
    mState->mPeriod = inPeriod;
    mState->mQuantum = inQuantum;
    mState->mConstraint = inComputationConstraint;
    mState->mIsPreemptible = inIsPreemptible;
    mState->mUsesTimeConstraints = true;
}

CAPThread::~CAPThread() = default;

void CAPThread::Start()
{
    // Held until Start returns, so two callers cannot both create a thread, and a very short
    // routine cannot clear mIsRunning before it is set below.
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    if (mState->mIsRunning) {
        return;
    }
    pthread_attr_t theAttributes;
    int theResult = pthread_attr_init(&theAttributes);
    if (theResult != 0) {
        CAThrowWithMessage("CAPThread::Start: Thread attributes could not be created.", theResult);
    }
    // Nothing joins this thread; being detached, it gives back its resources by itself when it
    // ends.
    theResult = pthread_attr_setdetachstate(&theAttributes, PTHREAD_CREATE_DETACHED);
    if (theResult != 0) {
        pthread_attr_destroy(&theAttributes);
        CAThrowWithMessage("CAPThread::Start: A thread could not be created in the detached state.", theResult);
    }
    // The thread holds its own reference to the shared state.
    auto* theThreadState = new std::shared_ptr<SharedState>(mState);
    pthread_t theThread;
    theResult = pthread_create(&theThread, &theAttributes, &CAPThread::Entry, theThreadState);
    pthread_attr_destroy(&theAttributes);
    if (theResult != 0) {
        // No thread exists to take over the reference, so it is freed here. mIsRunning is still
        // false, and Start may be tried again.
        delete theThreadState;
        CAThrowWithMessage("CAPThread::Start: Could not create a thread.", theResult);
    }
    // The thread waits for this lock before it applies its policy and runs.
    mState->mPThread = theThread;
    // Set here and not by the thread, so IsRunning is true as soon as Start returns, even if Entry
    // has not yet recorded its ID.
    mState->mIsRunning = true;
}

bool CAPThread::IsRunning() const
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    return mState->mIsRunning;
}

pthread_t CAPThread::GetPThread() const
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    // A value-initialised handle before the first Start and again after the routine has returned.
    return mState->mPThread;
}

void CAPThread::SetPriority(UInt32 inPriority)
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    mState->mPriority = inPriority;
    // The recorded period, quantum and constraint stay in place but are ignored until
    // SetTimeConstraints replaces them and sets this flag again.
    mState->mUsesTimeConstraints = false;
    ApplyPolicyLocked(*mState, "CAPThread::SetPriority");
}

void CAPThread::SetTimeConstraints(UInt32 inPeriod, UInt32 inQuantum, UInt32 inComputationConstraint,
                                   bool inIsPreemptible)
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    mState->mPeriod = inPeriod;
    mState->mQuantum = inQuantum;
    mState->mConstraint = inComputationConstraint;
    mState->mIsPreemptible = inIsPreemptible;
    mState->mUsesTimeConstraints = true;
    ApplyPolicyLocked(*mState, "CAPThread::SetTimeConstraints");
}

SInt32 CAPThread::GetScheduledPriority() const
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    // The ID decides, not mIsRunning: just after Start this can still be 0 while IsRunning is
    // already true.
    return (mState->mThreadID != 0) ? ThreadPolicyGetPriority(mState->mThreadID, false) : 0;
}

UInt32 CAPThread::GetPriority() const
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    return mState->mPriority;
}

bool CAPThread::WillUseTimeConstraints() const
{
    std::lock_guard<std::mutex> theLock(mState->mMutex);
    return mState->mUsesTimeConstraints;
}

void* CAPThread::Entry(void* inSharedState)
{
    // The local copy keeps the block alive to the end of this function, even if the CAPThread is
    // destroyed meanwhile; the heap copy has then done its work.
    std::shared_ptr<SharedState> theState = *static_cast<std::shared_ptr<SharedState>*>(inSharedState);
    delete static_cast<std::shared_ptr<SharedState>*>(inSharedState);
    ThreadRoutine theEntry;
    void* theParameter;
    {
        std::lock_guard<std::mutex> theLock(theState->mMutex);
        theState->mThreadID = ThreadPolicyGetCurrentThread();
        ApplyPolicyLocked(*theState, "CAPThread::Start");
        // Copied out so that the routine runs without the lock. Holding it would block every
        // getter and setter for the routine's whole run, and deadlock a routine that called one of
        // them.
        theEntry = theState->mEntry;
        theParameter = theState->mParameter;
    }
    void* theResult = (theEntry != nullptr) ? theEntry(theParameter) : nullptr;
    // Declared after theState and so destroyed before it: the mutex is unlocked before the
    // reference that may free it is dropped.
    std::lock_guard<std::mutex> theLock(theState->mMutex);
    theState->mThreadID = 0;
    theState->mPThread = pthread_t{};
    // From here a new Start may run the same routine again, under whatever policy is recorded by
    // then.
    theState->mIsRunning = false;
    return theResult;
}
