// A thread that runs Exec() between StartThread() and StopThread(), until Exec
// returns false or a stop is asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "SCFFrameworkExport.h"
#include "Thread_Base.h"

class SCF_FRAMEWORK_API Zorv_Thread : public Thread_Base {
public:
    Zorv_Thread();
    ~Zorv_Thread() override;

    Zorv_Thread(const Zorv_Thread&) = delete;
    Zorv_Thread& operator=(const Zorv_Thread&) = delete;

    // Starts the thread; false when it runs already or OnStartThread refused.
    bool StartThread();
    // Asks the thread to end after its current Exec step, wakes it (the
    // waker) and joins it; from the thread itself it only asks, since a thread
    // cannot join itself.
    void StopThread();
    bool IsThreadRunning() const;
    bool IsStopRequested() const;
    bool IsThreadCaller() const;

protected:
    // What ends a wait of the thread's Exec step early, called by StopThread
    // after the stop is asked for. A derived class sets it while it stands
    // and clears it before its own part goes.
    void SetStopWaker(std::function<void()> waker);

private:
    void Run();
    void WakeUntilEnded();

    std::thread m_Thread;
    std::mutex m_ThreadMutex;  // guards m_Thread against concurrent start and stop
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<std::thread::id> m_ThreadId{};
    std::function<void()> m_StopWaker;
    std::mutex m_EndMutex;  // with m_Ended: the thread's end, which a stop waits for
    std::condition_variable m_Ended;
};
