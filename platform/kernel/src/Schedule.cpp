//===- Schedule.cpp - Controlled runs: one task at a time, chosen at points ===//
//
// Each task of a run is a thread of its own, but only the task that holds
// the turn runs. At a scheduling point the running task asks the chooser
// who goes on, hands the turn over and waits on the run's condition
// variable until the turn comes back. A task whose take cannot be served
// is marked as waiting for the object and hands the turn over the same way;
// the task that gives the object back wakes it, and it tries again when it
// next gets the turn. A run where no task can go on and some have not
// finished is a deadlock; the tasks then stay parked for good and the
// thread that runs the run reports it.
//
// Everything is guarded by one mutex. Names and descriptions are read by
// the task at a point or after the run, when nothing else changes them.
//===----------------------------------------------------------------------===//

#include "Schedule.h"

#include <taskLib.h>
#include <vxHostSchedule.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace vxschedule {
std::atomic<bool> g_active{false};
} // namespace vxschedule

namespace {

using vxschedule::g_active;

enum class State { Ready, Waiting, Finished };

struct Task {
    char name[64];
    pthread_cond_t turn; // signalled when the task gets the turn, and when the run ends
    void (*body)(void*);
    void* arg;
    pthread_t thread;
    bool registered; // its thread is waiting for its first turn
    State state;
    int kernelId; // taskIdSelf of its thread
    long steps;
    VxPoint lastPoint;
    // Its wait, while state is Waiting (and after a deadlock).
    VxWait waitKind;
    const void* waitObject;
    int waitHolder; // task number, -1 when none is known
    bool timed;
    bool timedOut;
};

/// A recursive lock that exists only in the model: the C library's loader
/// lock, and the loader's own lock while a run is controlled.
struct ModelLock {
    const char* name;
    int owner; // task number, -1 when free
    unsigned depth;
};

enum class RunState { NotStarted, Running, Ended };

struct Hold {
    const void* object;
    int task;
};

constexpr int kNames = 512;
constexpr int kModuleNames = 256;
constexpr int kHolds = 64;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;

bool g_begun = false;
VxScheduleChooser g_chooser = nullptr;
VxScheduleObserver g_observer = nullptr;
void* g_context = nullptr;
long g_budget = 0;

Task g_tasks[VX_SCHEDULE_MAX_TASKS];
int g_taskCount = 0;
int g_running = -1;
RunState g_runState = RunState::NotStarted;
VxScheduleEnd g_end = VX_SCHEDULE_DONE;
int g_culprit = -1;

ModelLock g_dynamicLinker = {"the C library's loader lock", -1, 0};
ModelLock g_loaderLock = {"the loader's lock", -1, 0};

int g_semaphoreCount = 0;
Hold g_holds[kHolds];
int g_holdCount = 0;

// The loader's lock outside controlled runs. Never priority-inheriting:
// under qemu-ppc such mutexes hang on contention.
pthread_mutex_t g_realLoaderLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

thread_local int t_task = -1;
thread_local char t_probe[48];

class Locked {
public:
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void copyName(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

/// Names by key for the descriptions, as many as fit; a key named again
/// takes the new name.
template <typename Key, int Capacity>
class NameTable {
public:
    void put(Key key, const char* name) {
        Entry* entry = find(key);
        if (entry == nullptr) {
            if (m_Count == Capacity)
                return;
            entry = &m_Entries[m_Count++];
            entry->key = key;
        }
        copyName(entry->name, sizeof entry->name, name);
    }
    const char* get(Key key) {
        const Entry* entry = find(key);
        return entry != nullptr ? entry->name : nullptr;
    }

private:
    struct Entry {
        Key key;
        char name[48];
    };
    Entry* find(Key key) {
        for (int i = 0; i < m_Count; ++i)
            if (m_Entries[i].key == key)
                return &m_Entries[i];
        return nullptr;
    }
    Entry m_Entries[Capacity] = {};
    int m_Count = 0;
};

NameTable<const void*, kNames> g_names;
NameTable<int, kModuleNames> g_moduleNames;

void nameLocked(const void* object, const char* name) {
    g_names.put(object, name);
}

const char* nameOf(const void* object) {
    if (object == &g_dynamicLinker)
        return g_dynamicLinker.name;
    if (object == &g_loaderLock)
        return g_loaderLock.name;
    return g_names.get(object);
}

int taskOfKernelId(int kernelId) {
    if (kernelId == 0)
        return -1;
    for (int i = 0; i < g_taskCount; ++i)
        if (g_tasks[i].registered && g_tasks[i].kernelId == kernelId)
            return i;
    return -1;
}

unsigned canRunMask() {
    unsigned mask = 0;
    for (int i = 0; i < g_taskCount; ++i)
        if (g_tasks[i].state == State::Ready)
            mask |= 1u << i;
    return mask;
}

int lowestOf(unsigned mask) {
    for (int i = 0; i < VX_SCHEDULE_MAX_TASKS; ++i)
        if ((mask & (1u << i)) != 0)
            return i;
    return -1;
}

void endRunLocked(VxScheduleEnd end, int culprit) {
    if (g_runState == RunState::Ended)
        return;
    g_runState = RunState::Ended;
    g_end = end;
    g_culprit = culprit;
    pthread_cond_broadcast(&g_changed);
    for (int i = 0; i < g_taskCount; ++i)
        pthread_cond_signal(&g_tasks[i].turn);
}

[[noreturn]] void parkLocked(int self) {
    for (;;)
        pthread_cond_wait(&g_tasks[self].turn, &g_lock);
}

// Gives the turn to next (no task when -1).
void handOverLocked(int next) {
    g_running = next;
    if (next >= 0)
        pthread_cond_signal(&g_tasks[next].turn);
}

// The task to go on after self (-1 before the first turn) reached point.
// When no task can go on, a timed wait times out (the lowest-numbered
// one); -1 when none is timed either.
int chooseLocked(int self, bool selfCanRun, VxPoint point) {
    const unsigned mask = canRunMask();
    if (mask == 0) {
        for (int i = 0; i < g_taskCount; ++i)
            if (g_tasks[i].state == State::Waiting && g_tasks[i].timed) {
                g_tasks[i].state = State::Ready;
                g_tasks[i].timedOut = true;
                return i;
            }
        return -1;
    }
    const int fallback = selfCanRun ? self : lowestOf(mask);
    if (g_chooser == nullptr || (mask & (mask - 1)) == 0)
        return fallback;
    VxScheduleChoice choice = {self, selfCanRun ? 1 : 0, mask, point};
    const int chosen = g_chooser(g_context, &choice);
    if (chosen < 0 || chosen >= g_taskCount || (mask & (1u << chosen)) == 0)
        return fallback;
    return chosen;
}

// Hands the turn to next and waits until it comes back. A task whose run
// has ended stays parked.
void switchLocked(int self, int next) {
    handOverLocked(next);
    while (g_running != self || g_runState == RunState::Ended) {
        if (g_runState == RunState::Ended)
            parkLocked(self);
        pthread_cond_wait(&g_tasks[self].turn, &g_lock);
    }
}

void pointLocked(int self, VxPoint point, const void* object) {
    Task& task = g_tasks[self];
    task.lastPoint = point;
    if (g_observer != nullptr)
        g_observer(g_context, self, point, object);
    if (g_budget > 0 && ++task.steps > g_budget) {
        endRunLocked(VX_SCHEDULE_BUDGET, self);
        parkLocked(self);
    }
    const int next = chooseLocked(self, true, point);
    if (next != self)
        switchLocked(self, next);
}

// Waits for object; true when the wait timed out.
bool waitLocked(int self, VxWait kind, const void* object, int holder, bool timed) {
    Task& task = g_tasks[self];
    task.state = State::Waiting;
    task.waitKind = kind;
    task.waitObject = object;
    task.waitHolder = holder;
    task.timed = timed;
    task.timedOut = false;
    const int next = chooseLocked(self, false, task.lastPoint);
    if (next < 0) {
        endRunLocked(VX_SCHEDULE_DEADLOCK, self);
        parkLocked(self);
    }
    if (next != self)
        switchLocked(self, next);
    return task.timedOut;
}

void wakeLocked(const void* object) {
    for (int i = 0; i < g_taskCount; ++i)
        if (g_tasks[i].state == State::Waiting && g_tasks[i].waitObject == object)
            g_tasks[i].state = State::Ready;
}

void modelTake(ModelLock& lock) {
    const int self = t_task;
    Locked locked;
    pointLocked(self, VX_POINT_LOCK_TAKE, &lock);
    while (lock.owner != -1 && lock.owner != self)
        waitLocked(self, VX_WAIT_LOCK, &lock, lock.owner, false);
    lock.owner = self;
    ++lock.depth;
}

void modelGive(ModelLock& lock) {
    const int self = t_task;
    Locked locked;
    pointLocked(self, VX_POINT_LOCK_GIVE, &lock);
    if (lock.owner == self && --lock.depth == 0) {
        lock.owner = -1;
        wakeLocked(&lock);
    }
}

void* taskThread(void* argument) {
    const int self = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    t_task = self;
    const int kernelId = taskIdSelf();
    Task& task = g_tasks[self];
    {
        Locked locked;
        task.kernelId = kernelId;
        task.registered = true;
        pthread_cond_broadcast(&g_changed);
        while (g_running != self) {
            if (g_runState == RunState::Ended)
                return nullptr;
            pthread_cond_wait(&task.turn, &g_lock);
        }
        if (g_observer != nullptr)
            g_observer(g_context, self, VX_POINT_TASK_START, nullptr);
    }
    task.body(task.arg);
    Locked locked;
    // The end is a point at which the task is not preempted: a switch there
    // would give the same schedule as one right after the task has finished,
    // which is the choice made below.
    task.lastPoint = VX_POINT_TASK_END;
    if (g_observer != nullptr)
        g_observer(g_context, self, VX_POINT_TASK_END, nullptr);
    task.state = State::Finished;
    wakeLocked(&task);
    bool allFinished = true;
    for (int i = 0; i < g_taskCount; ++i)
        allFinished = allFinished && g_tasks[i].state == State::Finished;
    if (allFinished) {
        endRunLocked(VX_SCHEDULE_DONE, -1);
        return nullptr;
    }
    const int next = chooseLocked(self, false, VX_POINT_TASK_END);
    if (next < 0) {
        endRunLocked(VX_SCHEDULE_DEADLOCK, -1);
        return nullptr;
    }
    handOverLocked(next);
    // The thread ends with the run, not while other tasks run: its exit
    // then meets nothing of theirs.
    while (g_runState != RunState::Ended)
        pthread_cond_wait(&task.turn, &g_lock);
    return nullptr;
}

// Appends to a description, cut to its buffer; the length counts all of it.
class Text {
public:
    Text(char* buffer, std::size_t size) : m_buffer(buffer), m_size(size), m_length(0) {
        if (m_size > 0)
            m_buffer[0] = '\0';
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[512];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n < 0)
            return;
        std::size_t length = static_cast<std::size_t>(n) < sizeof piece ? n : sizeof piece - 1;
        if (m_length + 1 < m_size) {
            std::size_t room = m_size - 1 - m_length;
            std::memcpy(m_buffer + m_length, piece, length < room ? length : room);
            m_buffer[m_length + (length < room ? length : room)] = '\0';
        }
        m_length += length;
    }
    std::size_t length() const { return m_length; }

private:
    char* m_buffer;
    std::size_t m_size;
    std::size_t m_length;
};

char letterOf(int task) {
    return static_cast<char>('A' + task);
}

void addTask(Text& text, int task) {
    if (task < 0 || task >= g_taskCount) {
        text.add("a thread outside the run");
        return;
    }
    text.add("task %c (%s)%s", letterOf(task), g_tasks[task].name,
             g_tasks[task].state == State::Finished ? ", which has finished" : "");
}

void addObject(Text& text, const void* object, const char* otherwise) {
    const char* name = nameOf(object);
    text.add("%s", name != nullptr ? name : otherwise);
}

void describeWait(Text& text, const Task& task) {
    switch (task.waitKind) {
    case VX_WAIT_SEMAPHORE:
        text.add("waits for ");
        addObject(text, task.waitObject, "a semaphore");
        text.add(", held by ");
        addTask(text, task.waitHolder);
        break;
    case VX_WAIT_LOCK:
        text.add("waits for %s, held by ", static_cast<const ModelLock*>(task.waitObject)->name);
        addTask(text, task.waitHolder);
        break;
    case VX_WAIT_PINS: {
        text.add("waits for the lookups that have ");
        addObject(text, task.waitObject, "a module");
        text.add(" pinned, to remove it: pinned by ");
        bool any = false;
        for (int i = 0; i < g_holdCount; ++i)
            if (g_holds[i].object == task.waitObject) {
                if (any)
                    text.add(", ");
                addTask(text, g_holds[i].task);
                any = true;
            }
        if (!any)
            text.add("no task of the run");
        break;
    }
    case VX_WAIT_TASK:
        text.add("waits for ");
        addTask(text, task.waitHolder);
        text.add(" to finish");
        break;
    }
}

} // namespace

namespace vxschedule {

bool controlsCallerInRun() {
    return t_task >= 0;
}

bool wait(VxWait kind, const void* object, int holderTask, bool timed) {
    Locked locked;
    return waitLocked(t_task, kind, object, taskOfKernelId(holderTask), timed);
}

void wakeInRun(const void* object) {
    Locked locked;
    wakeLocked(object);
}

void holdInRun(const void* object) {
    if (!controlsCaller())
        return;
    Locked locked;
    if (g_holdCount < kHolds)
        g_holds[g_holdCount++] = Hold{object, t_task};
}

void releaseInRun(const void* object) {
    if (!controlsCaller())
        return;
    Locked locked;
    for (int i = 0; i < g_holdCount; ++i)
        if (g_holds[i].object == object && g_holds[i].task == t_task) {
            g_holds[i] = g_holds[--g_holdCount];
            return;
        }
}

void createdInRun(const void* semaphore) {
    Locked locked;
    char name[32];
    std::snprintf(name, sizeof name, "semaphore %d", ++g_semaphoreCount);
    nameLocked(semaphore, name);
}

bool takeProbeInRun(const void* semaphore) {
    if (t_probe[0] == '\0')
        return false;
    Locked locked;
    nameLocked(semaphore, t_probe);
    t_probe[0] = '\0';
    return true;
}

const char* moduleName(int loaderHandle) {
    Locked locked;
    return g_moduleNames.get(loaderHandle);
}

} // namespace vxschedule

using vxschedule::active;
using vxschedule::controlsCaller;

extern "C" {

int vxScheduleBegin(VxScheduleChooser chooser, VxScheduleObserver observer, void* context,
                    long stepBudget) {
    Locked locked;
    if (g_begun)
        return -1;
    g_begun = true;
    g_chooser = chooser;
    g_observer = observer;
    g_context = context;
    g_budget = stepBudget > 0 ? stepBudget : 0;
    g_active.store(true, std::memory_order_relaxed);
    return 0;
}

int vxScheduleSpawn(const char* name, void (*body)(void*), void* arg) {
    if (!active() || body == nullptr)
        return -1;
    Locked locked;
    if (g_taskCount == VX_SCHEDULE_MAX_TASKS || g_runState == RunState::Ended)
        return -1;
    const int id = g_taskCount;
    Task& task = g_tasks[id];
    copyName(task.name, sizeof task.name, name);
    task.body = body;
    task.arg = arg;
    task.registered = false;
    task.state = State::Ready;
    task.kernelId = 0;
    task.steps = 0;
    task.lastPoint = VX_POINT_TASK_START;
    task.waitObject = nullptr;
    task.waitHolder = -1;
    pthread_cond_init(&task.turn, nullptr);
    if (pthread_create(&task.thread, nullptr, taskThread,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(id))) != 0)
        return -1;
    ++g_taskCount;
    // Made and waiting for its turn before the caller goes on, so that task
    // identifiers follow the order of the spawns.
    while (!task.registered)
        pthread_cond_wait(&g_changed, &g_lock);
    return id;
}

VxScheduleEnd vxScheduleRun(void) {
    VxScheduleEnd end;
    {
        Locked locked;
        if (g_runState != RunState::NotStarted)
            return g_end;
        g_runState = RunState::Running;
        const int first = chooseLocked(-1, false, VX_POINT_TASK_START);
        if (first < 0)
            endRunLocked(VX_SCHEDULE_DONE, -1);
        else
            handOverLocked(first);
        while (g_runState != RunState::Ended)
            pthread_cond_wait(&g_changed, &g_lock);
        end = g_end;
    }
    // After a deadlock or a spent budget the tasks stay parked for good.
    if (end == VX_SCHEDULE_DONE)
        for (int i = 0; i < g_taskCount; ++i)
            pthread_join(g_tasks[i].thread, nullptr);
    return end;
}

size_t vxScheduleDescribe(char* buffer, size_t size) {
    Locked locked;
    Text text(buffer, size);
    for (int i = 0; i < g_taskCount; ++i) {
        const Task& task = g_tasks[i];
        if (task.state == State::Finished)
            continue;
        text.add("  task %c (%s): ", letterOf(i), task.name);
        if (task.state == State::Waiting)
            describeWait(text, task);
        else if (g_end == VX_SCHEDULE_BUDGET && g_culprit == i)
            text.add("did not finish within %ld steps", g_budget);
        else
            text.add("could go on");
        text.add("\n");
    }
    return text.length();
}

int vxScheduleActive(void) {
    return active() ? 1 : 0;
}

int vxScheduleTask(void) {
    return active() ? t_task : -1;
}

void vxScheduleYield(void) {
    vxSchedulePoint(VX_POINT_YIELD, nullptr);
}

int vxScheduleJoin(int task) {
    if (!controlsCaller())
        return -1;
    Locked locked;
    if (task < 0 || task >= g_taskCount || task == t_task)
        return -1;
    pointLocked(t_task, VX_POINT_JOIN, nullptr);
    while (g_tasks[task].state != State::Finished)
        waitLocked(t_task, VX_WAIT_TASK, &g_tasks[task], task, false);
    return 0;
}

void vxScheduleName(const void* object, const char* name) {
    if (!active() || object == nullptr)
        return;
    Locked locked;
    nameLocked(object, name);
}

const char* vxScheduleObjectName(const void* object) {
    if (!active())
        return nullptr;
    return nameOf(object);
}

void vxScheduleNameModule(int loaderHandle, const char* name) {
    if (!active())
        return;
    Locked locked;
    g_moduleNames.put(loaderHandle, name);
}

void vxScheduleProbeNextTake(const char* name) {
    copyName(t_probe, sizeof t_probe, name != nullptr && name[0] != '\0' ? name : "semaphore");
}

const char* vxSchedulePointName(VxPoint point) {
    switch (point) {
    case VX_POINT_TASK_START:
        return "start";
    case VX_POINT_TASK_END:
        return "end";
    case VX_POINT_SEM_TAKE:
        return "semTake";
    case VX_POINT_SEM_GIVE:
        return "semGive";
    case VX_POINT_SEM_DELETE:
        return "semDelete";
    case VX_POINT_SYM_LOOKUP:
        return "symFindByName";
    case VX_POINT_SYM_ENTER:
        return "symbol table entry";
    case VX_POINT_SYM_REMOVE:
        return "symbol table removal";
    case VX_POINT_LOAD:
        return "VxLoadLibraryFromPath";
    case VX_POINT_LOAD_DONE:
        return "VxLoadLibraryFromPath returns";
    case VX_POINT_FREE:
        return "VxFreeLibrary";
    case VX_POINT_FREE_DONE:
        return "VxFreeLibrary returns";
    case VX_POINT_LOCK_TAKE:
        return "take";
    case VX_POINT_LOCK_GIVE:
        return "give";
    case VX_POINT_YIELD:
        return "yield";
    case VX_POINT_JOIN:
        return "join";
    }
    return "point";
}

void vxSchedulePoint(VxPoint point, const void* object) {
    if (!controlsCaller())
        return;
    Locked locked;
    pointLocked(t_task, point, object);
}

void vxHostDynamicLinkerEnter(void) {
    if (controlsCaller())
        modelTake(g_dynamicLinker);
}

void vxHostDynamicLinkerLeave(void) {
    if (controlsCaller())
        modelGive(g_dynamicLinker);
}

void vxHostDynamicLinkerKeep(void) {}

void vxHostLoaderLockTake(void) {
    if (controlsCaller())
        modelTake(g_loaderLock);
    else
        pthread_mutex_lock(&g_realLoaderLock);
}

void vxHostLoaderLockGive(void) {
    if (controlsCaller())
        modelGive(g_loaderLock);
    else
        pthread_mutex_unlock(&g_realLoaderLock);
}

} // extern "C"
