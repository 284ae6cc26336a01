/*
 * Carries setting changes to a decoder through one FIFO per message type, all guarded by a single
 * lock. cqPost wraps a record in a node and appends it; cqDrain later takes the nodes out and
 * passes each record to the handler. The queue owns a record from the call to cqPost on, whether
 * or not the post succeeds, and frees it once it is handled or the queue is destroyed.
 */
#include "codec/decoder/runtime/control_queue.h"
#include "codec/decoder/decoder_test_hooks.h"

#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<int> g_failNodes{0};

ControlMessage* newNode()
{
    // fetch_sub yields the value before the decrement, so when two threads race for the last
    // failure only one gets it. The load in front keeps later calls from lowering the counter
    // further.
    if (g_failNodes.load() > 0 && g_failNodes.fetch_sub(1) > 0) return nullptr;
    return static_cast<ControlMessage*>(std::calloc(1, sizeof(ControlMessage)));
}

void freeMessage(ControlMessage* m)
{
    if (m->freeRecord) m->freeRecord(m->record);
    std::free(m);
}
} // namespace

ControlQueue* cqCreate(void* owner)
{
    auto* q = static_cast<ControlQueue*>(std::calloc(1, sizeof(ControlQueue)));
    if (!q) return nullptr;
    q->owner = owner;
    q->lock = lockCreate();
    if (!q->lock) {
        std::free(q);
        return nullptr;
    }
    for (FifoList& l : q->lists) fifoInit(&l);
    return q;
}

// Takes no lock while emptying the lists, so no other thread may still be posting or draining.
int cqDestroy(ControlQueue* q)
{
    if (!q) return 0;
    for (FifoList& l : q->lists)
        while (ListLink* n = fifoGet(&l)) freeMessage(fromLink<ControlMessage>(n));
    const int r = lockDestroy(q->lock);
    std::free(q);
    return r < 0 ? -1 : 0;
}

int cqPost(ControlQueue* q, int type, void* record, ControlFreeFn freeRecord)
{
    // An unknown type or a null queue takes the same path as a failed allocation, so the caller
    // never has to free the record itself.
    ControlMessage* m = type >= 0 && type < CTL_TYPE_COUNT && q ? newNode() : nullptr;
    if (!m) {
        if (freeRecord) freeRecord(record);
        return -1;
    }
    m->record = record;
    m->freeRecord = freeRecord;
    if (lockEnter(q->lock) < 0) {
        freeMessage(m);
        return -1;
    }
    fifoPut(&q->lists[type], asLink(m));
    lockLeave(q->lock);
    return 0;
}

// The lock is held while handlers run, so posts from other threads wait for the whole drain. The
// lock is recursive, so a handler may post itself: a message of its own or a higher type still
// runs in this drain, one of a lower type waits for the next.
int cqDrain(ControlQueue* q, ControlHandlerFn handler)
{
    if (lockEnter(q->lock) < 0) return -1;
    int result = 0;
    for (int type = 0; type < CTL_TYPE_COUNT && result >= 0; ++type) {
        while (ListLink* n = fifoGet(&q->lists[type])) {
            auto* m = fromLink<ControlMessage>(n);
            const int r = handler(q->owner, type, m->record);
            // The record is freed whatever the handler returned, so a handler must copy what it
            // wants to keep.
            freeMessage(m);
            if (r < 0) {
                result = r;
                break;
            }
        }
    }
    lockLeave(q->lock);
    return result;
}

namespace dectest
{
void failNextControlNodes(int count)
{
    g_failNodes.store(count);
}
} // namespace dectest
