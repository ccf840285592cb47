// Console listings of tasks and semaphores, and the calls this system does not offer.
#include <cstdio>
#include <vector>

#include "platform/os/os_private.h"

namespace {

// Prints tables of tasks, stacks and semaphores on the console. For task listings, taskLines
// copies the records into TaskLine values under the table's lock; the host queries and the
// printing work from those copies after the lock is released, so a task may end meanwhile. Ids are
// shown as 32-bit numbers cut from addresses. The calls at the end only print a message and return
// ERROR.
unsigned id(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// What a listing shows of a task, copied under the table's lock: the record may be freed as
// soon as the lock is given up.
struct TaskLine {
    char name[TASK_NAME_MAX + 1];
    // Plain numbers, not pointers: the task and the semaphore may be gone when the line is
    // printed.
    unsigned entry, tcb, pendingSem;
    int tid, priority, stackSize, err;
    bool suspended;
};

// The record must stay alive during the copy: either the table is locked, or it is the caller's
// own.
TaskLine lineOf(const WindTcb* t) {
    TaskLine l{};
    snprintf(l.name, sizeof l.name, "%s", t->name);
    l.entry = id(reinterpret_cast<const void*>(t->entry));
    l.tcb = id(t);
    l.pendingSem = id(t->pendingSem);
    l.tid = t->tid;
    l.priority = t->priority;
    l.stackSize = t->stackSize;
    l.err = errnoOfTaskGet(static_cast<int>(l.tcb));
    l.suspended = t->suspended;
    return l;
}

// The lines of every task, or of the one whose id is tid (0: every task).
std::vector<TaskLine> taskLines(int tid) {
    std::vector<TaskLine> lines;
    // Room for a full table up front, so push_back need not allocate while the table is locked.
    lines.reserve(TASK_TABLE_SIZE);
    tcbSelf();   // a caller without a record gets it now, not while the table is walked
    tcbForEach([&](WindTcb* t) {
        if (tid == 0 || static_cast<int>(id(t)) == tid) lines.push_back(lineOf(t));
    });
    return lines;
}

const char* statusText(int status, const TaskLine& t) {
    // Suspension wins over the host status: a suspended task with status 1 shows SUSPEND, not
    // PEND.
    if (t.suspended) return "SUSPEND";
    if (status == 2) return "DEAD";
    return status == 1 ? "PEND" : "READY";
}

void showTaskLine(const TaskLine& t) {
    // Zeroed first, so a query that fills nothing in shows status 0, READY, and stack base 0.
    struct host_task_info info {};
    host_task_info(t.tid, &info);
    // The PC, SP and OSERR columns are fixed zeros.
    kkprintf("%-10.10s %08x %08x %-5d %-5d %-8s %-8s %08x %08x %08lx %08x %08x %08x\n", t.name,
             t.entry, t.tcb, t.tid, t.priority, statusText(info.status, t),
             t.pendingSem ? "SEM" : "", t.pendingSem, 0u,
             static_cast<unsigned long>(info.stack_base), 0u, static_cast<unsigned>(t.err), 0u);
}

constexpr const char* kTaskHeader =
    "NAME       ENTRY    TCB      TID   PRI   STATUS   WAIT     WAIT_ID  PC       SB       SP       "
    "ERRNO    OSERR \n";
constexpr const char* kStackHeader =
    "NAME       TCB      TID      BASE     PTR      SIZE     HIGHWTR  MAXSIZE  RMAXSIZE\n";

}  // namespace

extern "C" {

int taskShow(int tid, int level) {
    kkprintf("%s", kTaskHeader);
    // Id 0 with a level below 2 falls through to tcbOf, where 0 names the caller.
    if (tid == 0 && level >= 2) {
        for (const TaskLine& l : taskLines(0)) showTaskLine(l);
        return OK;
    }
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    // The caller's own record lasts while it runs; another task's is read under the lock.
    if (t == tcbSelf()) {
        showTaskLine(lineOf(t));
        return OK;
    }
    const std::vector<TaskLine> lines = taskLines(static_cast<int>(id(t)));
    // The task can end between tcbOf and the copy; then no line matches.
    if (lines.empty()) return ERROR;
    showTaskLine(lines.front());
    return OK;
}

int i(void) { return taskShow(0, 2); }

int stack(int tid) {
    kkprintf("%s", kStackHeader);
    // An id that matches no task prints the header alone and still returns OK.
    for (const TaskLine& t : taskLines(tid)) {
        struct host_task_info info {};
        host_task_info(t.tid, &info);
        // PTR and HIGHWTR are fixed zeros; MAXSIZE is the host's figure, SIZE and RMAXSIZE the
        // record's.
        kkprintf("%-10.10s %08x %-8d %08lx %08x %-8d %-8d %-8lu %-8d\n", t.name, t.tcb, t.tid,
                 static_cast<unsigned long>(info.stack_base), 0u, t.stackSize, 0,
                 static_cast<unsigned long>(info.stack_size), t.stackSize);
    }
    return OK;
}

int printTbl(void) { return stack(0); }

int tt(int tid) {
    WindTcb* self = tcbSelf();
    if (tid == 0) {
        kkprintf("syntax : tt <process id> or tt -<thread id>\n");
        return ERROR;
    }
    WindTcb* t = tcbOf(tid);
    // A task id is tried first, since an address with its top bit set is negative as an int too.
    // Otherwise -1234 means host thread 1234, and a positive unknown id becomes -1, refused below
    // before the host is asked.
    int hostTid = t ? t->tid : (tid < 0 ? -tid : ERROR);
    if (hostTid == self->tid) {
        kkprintf("Sorry, traces of my own stack begin at tt ().\n");
        return ERROR;
    }
    char trace[2048];
    if (hostTid <= 0 || host_dbg_backtrace(hostTid, trace, sizeof trace) != 0) {
        kkprintf("syntax : tt <process id> or tt -<thread id>\n");
        return ERROR;
    }
    kkprintf("%s", trace);
    return OK;
}

int semShow(SEM_ID s, int level) {
    if (!semValid(s)) return ERROR;
    // Negative levels print without indent; %*s would take a negative width as its absolute value
    // and pad anyway.
    int indent = level > 0 ? level : 0;
    const char* pad = "";
    kkprintf("%*ssemaphore %p\n", indent, pad, static_cast<void*>(s));
    kkprintf("%*soptions 0x%x (%d)\n", indent, pad, static_cast<unsigned>(s->options), s->options);
    kkprintf("%*ssemType 0x%x (%d)\n", indent, pad, static_cast<unsigned>(s->type), s->type);
    kkprintf("%*svslSem 0x%x (%d)\n", indent, pad, id(const_cast<int32_t*>(s->host)), s->host ? *s->host : 0);
    kkprintf("%*ssemHolder 0x%x name %s\n", indent, pad, id(s->owner), s->owner ? s->owner->name : "nobody");
    kkprintf("%*smutexCount 0x%x (%d)\n", indent, pad, static_cast<unsigned>(s->depth), s->depth);
    kkprintf("%*ssemValue 0x%x (%d)\n", indent, pad, static_cast<unsigned>(s->count), s->count);
    ezjSemShow(s->host);
    return OK;
}

int taskRegsGet(int, void*) {
    kkprintf("taskRegsGet: Not implemented\n");
    return ERROR;
}
int taskInfoGet(int, void*) {
    kkprintf("taskInfoGet: Not implemented\n");
    return ERROR;
}
int taskVarAdd(int, int*) {
    kkprintf("taskVarAdd: Not implemented\n");
    return ERROR;
}
int taskVarGet(int, int*) {
    kkprintf("taskVarGet: Not implemented\n");
    return ERROR;
}
int taskVarDelete(int, int*) {
    kkprintf("taskVarDelete: Not implemented\n");
    return ERROR;
}
int taskDeleteForce(int) {
    kkprintf("taskDeleteForce: Not implemented yet\n");
    return ERROR;
}
int taskIdListGet(int*, int) {
    kkprintf("taskIdListGet() is not supported yet!\n");
    return ERROR;
}

}  // extern "C"
