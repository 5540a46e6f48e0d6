// What the one-shots, the background loads, the fades and pauses and the
// space settings each keep per engine: one record per engine in a
// process-wide list, found by the engine's state pointer; and the
// process-wide identifiers handed out for one-shots and loads.
//
// Engines may live on different threads, so the list is locked; a record
// itself is only touched from calls on its own engine. A record that holds
// nothing is dropped, except while a walk holds it (a call that runs
// callbacks over it, which may empty it or end the engine): the last walk to
// let go drops it then, so a pointer to it stays good for the whole walk.
//
// A list given an end action registers a finalize hook for each engine it
// has a record of (tavelo-audio-ext.h): tavFinalize runs the action while
// the engine is still whole, and the record goes with the engine, so that
// nothing is left keyed by a pointer a later engine may get. A record made
// once tavFinalize has begun cannot be hooked and is refused. A list without
// one must empty itself inside tavFinalize (the one-shots do, through their
// sources' release callbacks).
#ifndef TSND_ENGINE_RECORDS_H
#define TSND_ENGINE_RECORDS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tavelo-audio-ext.h"

namespace tsnd {

// Identifiers that are process-wide, so that one of another engine or of
// something that has ended finds nothing for about four billion uses; never 0.
class IdCounter {
public:
    uint32_t next() {
        uint32_t id = last_.fetch_add(1, std::memory_order_relaxed) + 1;
        while (id == 0) id = last_.fetch_add(1, std::memory_order_relaxed) + 1;
        return id;
    }

private:
    std::atomic<uint32_t> last_{0};
};

// The part of a record EngineRecords keeps; a record type derives from it.
struct EngineRecord {
    const TavEngineState *state = nullptr;
    uint32_t walks = 0; // walks in progress (EngineRecords::Walk)
    bool ended = false; // its engine has ended: found no more, dropped by its last walk
};

// The list of one kind of record. `Record` derives from EngineRecord, is
// default-constructible and says with `bool unused() const` when it holds
// nothing worth keeping.
template <class Record> class EngineRecords {
public:
    // Runs inside tavFinalize, with the engine whole, before the record goes
    // (the record is held by a walk meanwhile).
    using EndAction = void (*)(TavEngine *engine, Record &record);

    explicit EngineRecords(EndAction ends = nullptr) : ends_(ends) {}
    EngineRecords(const EngineRecords &) = delete;
    EngineRecords &operator=(const EngineRecords &) = delete;

    // The record of a live engine, or null.
    Record *find(const TavEngine *engine) {
        if (!engine || !engine->state) return nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::unique_ptr<Record> &record : records_)
            if (record->state == engine->state && !record->ended) return record.get();
        return nullptr;
    }

    // The record of a live engine, made empty when there is none; null when
    // memory runs out or, for a list with an end action, when the engine
    // takes no more finalize hooks (its tavFinalize has begun).
    Record *obtain(TavEngine *engine) {
        if (Record *found = find(engine)) return found;
        if (!engine || !engine->state) return nullptr;
        std::unique_ptr<Record> made(new (std::nothrow) Record());
        if (!made) return nullptr;
        made->state = engine->state;
        if (ends_ && !tavEngineAddFinalizeHook(engine, engineEnds, this)) return nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        records_.push_back(std::move(made));
        return records_.back().get();
    }

    // Drops the record when no walk holds it and it is unused or its engine
    // has ended; the record may be gone afterwards.
    void dropIfUnused(TavEngine *engine, Record *record) {
        if (record->walks) return;
        if (!record->ended) {
            if (!record->unused()) return;
            if (ends_) tavEngineRemoveFinalizeHook(engine, engineEnds, this);
        }
        std::lock_guard<std::mutex> hold(lock_);
        for (size_t i = 0; i < records_.size(); ++i) {
            if (records_[i].get() != record) continue;
            records_[i] = std::move(records_.back());
            records_.pop_back();
            return;
        }
    }

    // Holds a record across a call that runs callbacks; at its end the record
    // is dropped if it is unused by then (or its engine has ended).
    class Walk {
    public:
        Walk(EngineRecords &records, TavEngine *engine, Record *record)
            : records_(records), engine_(engine), record_(record) {
            ++record_->walks;
        }
        ~Walk() {
            --record_->walks;
            records_.dropIfUnused(engine_, record_);
        }
        Walk(const Walk &) = delete;
        Walk &operator=(const Walk &) = delete;

    private:
        EngineRecords &records_;
        TavEngine *engine_;
        Record *record_;
    };

private:
    static void engineEnds(TavEngine *engine, void *data) {
        EngineRecords &self = *static_cast<EngineRecords *>(data);
        Record *record = self.find(engine);
        if (!record) return;
        ++record->walks;
        self.ends_(engine, *record);
        --record->walks;
        record->ended = true;
        self.dropIfUnused(engine, record);
    }

    const EndAction ends_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Record>> records_;
};

} // namespace tsnd

#endif
