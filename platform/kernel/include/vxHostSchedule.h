/*===- vxHostSchedule.h - Controlled runs of the kernel emulation --------===*
 *
 * In a controlled run the kernel emulation runs a set of tasks one at a
 * time and lets a chooser decide, at each scheduling point, which of the
 * tasks that can run goes on. Between two points only one task runs. A
 * take of a semaphore or lock that another task holds does not block the
 * thread: the task is marked as waiting and another one runs, so a run in
 * which no task can go on while some have not finished is a deadlock that
 * the run reports, with each task's wait.
 *
 * The points: every semTake, semGive and semDelete; every symbol-table
 * lookup, entry and removal; the entry to and the return from
 * VxLoadLibraryFromPath and VxFreeLibrary; the start and end of each task;
 * every take and give of the loader's own lock and of the C library's
 * loader lock, which the emulation models as a lock held around each
 * dlopen, dlclose, dlsym and dladdr it makes; and vxScheduleYield.
 *
 * Plain threads are the default. Until vxScheduleBegin nothing of this is
 * in force, and each point costs one test of a flag. Threads that are not
 * tasks of the run (the one that calls vxScheduleRun) pass every point
 * freely; they must not take a lock while the run goes on.
 *
 * Host-only, for the schedule explorer and its tests; module code does not
 * call these.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_SCHEDULE_H
#define VX_HOST_SCHEDULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The kinds of scheduling point. */
typedef enum VxPoint {
    VX_POINT_TASK_START,
    VX_POINT_TASK_END,
    VX_POINT_SEM_TAKE,
    VX_POINT_SEM_GIVE,
    VX_POINT_SEM_DELETE,
    VX_POINT_SYM_LOOKUP, /* object: the name looked up */
    VX_POINT_SYM_ENTER,  /* object: the dlopen handle or table entered */
    VX_POINT_SYM_REMOVE, /* object: the symbol table's record of the module */
    VX_POINT_LOAD,       /* object: the target path */
    VX_POINT_LOAD_DONE,
    VX_POINT_FREE, /* object: null */
    VX_POINT_FREE_DONE,
    VX_POINT_LOCK_TAKE, /* object: the lock */
    VX_POINT_LOCK_GIVE,
    VX_POINT_YIELD,
    VX_POINT_JOIN /* object: null */
} VxPoint;

/** What a task can wait for. */
typedef enum VxWait {
    VX_WAIT_SEMAPHORE, /* a kernel semaphore another task holds */
    VX_WAIT_LOCK,      /* the loader's lock or the C library's loader lock */
    VX_WAIT_PINS,      /* the lookups that have a module pinned, before its removal */
    VX_WAIT_TASK       /* another task's end */
} VxWait;

/** A point at which more than one task can go on. */
typedef struct VxScheduleChoice {
    int current;       /* the task at the point; -1 before the first task runs */
    int currentCanRun; /* 1 when the current task can go on (it is not waiting or done) */
    unsigned canRun;   /* bit i set: task i can go on */
    VxPoint point;     /* the point the current task is at */
} VxScheduleChoice;

/** Returns the task to go on, one of choice->canRun. */
typedef int (*VxScheduleChooser)(void* context, const VxScheduleChoice* choice);

/** Told of every point a task reaches, before the choice. */
typedef void (*VxScheduleObserver)(void* context, int task, VxPoint point, const void* object);

/** How a run ended. */
typedef enum VxScheduleEnd {
    VX_SCHEDULE_DONE = 0,     /* every task finished */
    VX_SCHEDULE_DEADLOCK = 1, /* no task can go on, some have not finished */
    VX_SCHEDULE_BUDGET = 2    /* a task passed more points than the budget allows */
} VxScheduleEnd;

/** The most tasks a run has, those spawned by tasks included. */
#define VX_SCHEDULE_MAX_TASKS 8

/**
 * Puts this process into controlled mode for one run. chooser decides at
 * every point where more than one task can go on (null: the current task
 * while it can, else the lowest-numbered one); observer (may be null) sees
 * every point. A task that passes more than stepBudget points ends the run
 * (0: no budget). Once in a process, before any task exists; -1 when called
 * again.
 */
int vxScheduleBegin(VxScheduleChooser chooser, VxScheduleObserver observer, void* context,
                    long stepBudget);

/**
 * Makes a task that runs body(arg) on a thread of its own when the run
 * gives it its first turn; name is copied. Before vxScheduleRun, or from a
 * task during the run (the new task then starts at a later point). Returns
 * the task's number (0, 1, ... in the order they were made), -1 when there
 * are VX_SCHEDULE_MAX_TASKS already or outside controlled mode.
 */
int vxScheduleSpawn(const char* name, void (*body)(void*), void* arg);

/** Runs the tasks until they have all finished or the run ends otherwise. */
VxScheduleEnd vxScheduleRun(void);

/**
 * After a run: one line per task that has not finished, saying what it
 * waits for and who holds that, into buffer (NUL-terminated, cut to size).
 * Returns the length the whole text has.
 */
size_t vxScheduleDescribe(char* buffer, size_t size);

/** 1 while this process is in controlled mode. */
int vxScheduleActive(void);

/** The calling thread's task number, -1 when it is not a task of the run. */
int vxScheduleTask(void);

/** A point at which the calling task offers the others a turn. */
void vxScheduleYield(void);

/** Waits, in the run, until task has finished; -1 for no such task. */
int vxScheduleJoin(int task);

/** Names object (a semaphore, lock or module) in descriptions; name is copied. */
void vxScheduleName(const void* object, const char* name);

/** The name given to object, or null. */
const char* vxScheduleObjectName(const void* object);

/** Names the module that the loader handle stands for, in descriptions. */
void vxScheduleNameModule(int loaderHandle, const char* name);

/**
 * The calling thread's next semTake names its semaphore name and fails
 * (ERROR) without taking it: so a program finds out which semaphore a
 * call takes first, also while tasks of a run hold it.
 */
void vxScheduleProbeNextTake(const char* name);

/** A short name of a kind of point ("semTake", "symFindByName", ...). */
const char* vxSchedulePointName(VxPoint point);

/* --- For the emulation's own layers -------------------------------------- */

/** A scheduling point of the calling task, before the operation it names. */
void vxSchedulePoint(VxPoint point, const void* object);

/**
 * Around each dlopen, dlclose, dlsym and dladdr of the emulation: in a
 * controlled run, the take and the give of the C library's loader lock;
 * otherwise nothing (the C library takes its own lock). Recursive, as the
 * C library's is. Keep instead of Leave when the lock stays with the task
 * (an exception that left a constructor through dlopen).
 */
void vxHostDynamicLinkerEnter(void);
void vxHostDynamicLinkerLeave(void);
void vxHostDynamicLinkerKeep(void);

/**
 * The loader's own recursive lock, held around each load and free of a
 * module: a recursive POSIX mutex (never priority-inheriting), which a
 * controlled run models instead.
 */
void vxHostLoaderLockTake(void);
void vxHostLoaderLockGive(void);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_SCHEDULE_H */
