#include "Zorv_Thread.h"

#include <chrono>
#include <utility>

#include "Thread_Base.h"
#include "ZorvLock.h"

ZorvLock::ZorvLock() = default;
ZorvLock::~ZorvLock() = default;
void ZorvLock::Lock() { m_Mutex.lock(); }
void ZorvLock::Unlock() { m_Mutex.unlock(); }

bool Thread_Base::OnStartThread() { return true; }
bool Thread_Base::OnEndThread() { return true; }
Thread_Base::~Thread_Base() = default;

namespace {

// A wake-up given between the thread's look at the stop and the start of its
// wait can be undone by that wait (a read resets its event): it is given
// again at this pace until the thread has ended.
constexpr std::chrono::milliseconds kWakeRepeat{10};

}  // namespace

Zorv_Thread::Zorv_Thread() = default;

Zorv_Thread::~Zorv_Thread() {
    // A derived class has to stop the thread before its own part goes; this is
    // the last chance, with only the base's Exec left to call.
    StopThread();
    std::lock_guard<std::mutex> guard(m_ThreadMutex);
    if (m_Thread.joinable()) m_Thread.detach();
}

bool Zorv_Thread::StartThread() {
    std::lock_guard<std::mutex> guard(m_ThreadMutex);
    if (m_Running.load()) return false;
    if (m_Thread.joinable()) m_Thread.join();  // a thread that ended by itself
    if (!OnStartThread()) return false;
    m_StopRequested.store(false);
    m_Running.store(true);
    m_Thread = std::thread(&Zorv_Thread::Run, this);
    return true;
}

void Zorv_Thread::StopThread() {
    m_StopRequested.store(true);
    if (IsThreadCaller()) return;
    std::lock_guard<std::mutex> guard(m_ThreadMutex);
    if (!m_Thread.joinable()) return;
    WakeUntilEnded();
    m_Thread.join();
}

void Zorv_Thread::WakeUntilEnded() {
    std::unique_lock<std::mutex> end(m_EndMutex);
    while (m_Running.load()) {
        end.unlock();
        if (m_StopWaker) m_StopWaker();
        end.lock();
        m_Ended.wait_for(end, kWakeRepeat, [this] { return !m_Running.load(); });
    }
}

void Zorv_Thread::SetStopWaker(std::function<void()> waker) { m_StopWaker = std::move(waker); }

bool Zorv_Thread::IsThreadRunning() const { return m_Running.load(); }
bool Zorv_Thread::IsStopRequested() const { return m_StopRequested.load(); }
bool Zorv_Thread::IsThreadCaller() const { return m_ThreadId.load() == std::this_thread::get_id(); }

void Zorv_Thread::Run() {
    m_ThreadId.store(std::this_thread::get_id());
    while (!m_StopRequested.load() && Exec()) {
    }
    OnEndThread();
    m_ThreadId.store(std::thread::id());
    std::lock_guard<std::mutex> end(m_EndMutex);
    m_Running.store(false);
    m_Ended.notify_all();
}
