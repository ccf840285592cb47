// Queues, multi-membership lists and hash maps.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/containers/containers.h"
#include "platform/os/test/os_test_support.h"

namespace {

// Exercises the containers from the plain queue up to a map shared by eight tasks. The fixture
// boots the simulated system before each test, as the containers rely on its interrupt lock and
// semaphores. Entries are ordinary objects of the tests, since no container deletes them; most are
// declared after their container and so are destroyed first, which also runs the removal done by
// entry destructors. Expected bucket numbers and counts follow from the hash and the growth rule.
class Containers : public ::testing::Test {
protected:
    void SetUp() override { ostest::boot(); }
};

struct Item : QueueEntry {
    explicit Item(int v) : value(v) {}
    int value;
};

// Empties the queue, so the result shows both the order and whether each remaining entry can still
// be reached.
std::vector<int> drain(QueueTemplate<Item>& q) {
    std::vector<int> out;
    while (Item* e = q.pop()) out.push_back(e->value);
    return out;
}

TEST_F(Containers, QueueOrder) {
    QueueTemplate<Item> q("tq");
    Item a(1), b(2), c(3), d(4);
    q.add(&a, QUEUE_ADD_AT_TAIL);
    q.add(&b, QUEUE_ADD_AT_TAIL);
    q.add(&c, QUEUE_ADD_AT_TAIL);
    // A push goes to the head, so 4 comes out before the three entries added earlier at the tail.
    EXPECT_EQ(q.push(&d), &d);
    EXPECT_EQ(q.getCount(), 4);
    EXPECT_EQ(q.peek(), &d);
    EXPECT_EQ(drain(q), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(q.getCount(), 0);
    EXPECT_EQ(q.pop(), nullptr);
    // Popping resets the state, without which the entry could not be queued again.
    EXPECT_EQ(a.queueState(), QE_REMOVED);
}

TEST_F(Containers, QueueRemovalOfAnyEntry) {
    struct Row {
        const char* name;
        int remove;      // index into the queue of three, or -1 for an outsider
        std::vector<int> left;
    };
    // The rows cover the separate paths in base_pop: the head shortcut, a match in the middle, a
    // match that moves the tail, and a search that finds nothing.
    const Row rows[] = {
        {"head", 0, {2, 3}}, {"middle", 1, {1, 3}}, {"tail", 2, {1, 2}}, {"not queued", -1, {1, 2, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QueueTemplate<Item> q("tq");
        Item items[] = {Item(1), Item(2), Item(3)};
        Item outsider(9);
        for (Item& it : items) q.add(&it, QUEUE_ADD_AT_TAIL);
        Item* target = r.remove < 0 ? &outsider : &items[r.remove];
        EXPECT_EQ(q.pop(target), r.remove < 0 ? nullptr : target);
        EXPECT_EQ(q.getCount(), int(r.left.size()));
        Item late(4);
        // Were the tail still the removed entry, the late one would hang behind it and be missing
        // from the drained values.
        q.add(&late, QUEUE_ADD_AT_TAIL);   // the tail is right after a tail removal too
        std::vector<int> want = r.left;
        want.push_back(4);
        EXPECT_EQ(drain(q), want);
    }
}

TEST_F(Containers, QueueRefusesBadEntries) {
    QueueTemplate<Item> q("tq");
    EXPECT_EQ(q.add(nullptr, QUEUE_ADD_AT_TAIL), nullptr);
    Item a(1);
    q.add(&a, QUEUE_ADD_AT_TAIL);
    EXPECT_EQ(q.add(&a, QUEUE_ADD_AT_TAIL), nullptr);   // already queued: would cut the queue
    EXPECT_EQ(q.getCount(), 1);
}

struct Thing : sListEntry {
    Thing(int n, int v) : sListEntry(n), value(v) {}
    int value;
};

TEST_F(Containers, EntryInAsManyListsAsItHasSlots) {
    sList one("one"), two("two"), three("three");
    // Two slots, so two lists at the same time.
    Thing t(2, 7);
    EXPECT_EQ(one.base_addTail(&t), &t);
    EXPECT_EQ(one.base_addTail(&t), nullptr);   // twice in one list
    EXPECT_EQ(two.base_addTail(&t), &t);
    EXPECT_EQ(three.base_addTail(&t), nullptr);   // no third slot
    EXPECT_EQ(one.base_lookup(&t), &t);
    EXPECT_EQ(three.base_lookup(&t), nullptr);
    EXPECT_EQ(one.base_remove(&t), &t);
    EXPECT_EQ(three.base_addTail(&t), &t);   // the freed slot is used again
    // It is still a member of two and three.
    EXPECT_FALSE(t.isEmpty());
}

TEST_F(Containers, RemovingTheEntryUnderTheCursorKeepsTheWalkGoing) {
    sList l("walk");
    Thing a(1, 1), b(1, 2), c(1, 3), d(1, 4);
    for (Thing* t : {&a, &b, &c, &d}) l.base_addTail(t);
    std::vector<int> seen;
    // When a is returned the cursor already stands on b. Removing b moves it on to c, so the walk
    // yields 1, 3, 4 and never follows a deleted node.
    for (sListEntry* e = l.base_getFirst(); e; e = l.base_getNext()) {
        seen.push_back(static_cast<Thing*>(e)->value);
        if (e == &a) l.base_remove(&b);   // b is under the cursor now
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
}

TEST_F(Containers, DestroyedEntryLeavesEveryList) {
    sList one("one"), two("two");
    {
        // The inner scope ends the entry's life while both lists still exist; its destructor must
        // empty them.
        Thing t(2, 1);
        one.base_addTail(&t);
        two.base_addTail(&t);
    }
    EXPECT_EQ(one.getCount(), 0);
    EXPECT_EQ(two.getCount(), 0);
}

struct Keyed : sMapEntry {
    // The default of one map lets a vector create these entries without arguments.
    explicit Keyed(int maps = 1) : sMapEntry(maps) {}
};

TEST_F(Containers, MapGrowsToTheNextPrimeWhenFull) {
    // A limit above 100 is replaced by the default of 60.
    sMapInt m("grow", 10, 150);   // 150 % becomes 60 %
    std::vector<Keyed> entries(7);
    // The sixth add sees a load of 50 and leaves the array alone. The seventh sees 600 / 10 = 60
    // and grows it: 21 is 3 * 7, 22 is even, so 23 buckets result.
    for (int k = 0; k < 6; ++k) ASSERT_NE(m.base_add(100 + k, &entries[k]), nullptr);
    EXPECT_EQ(m.bucketCount(), 10);
    ASSERT_NE(m.base_add(106, &entries[6]), nullptr);
    EXPECT_EQ(m.bucketCount(), 23);
    // Counts through the buckets, so an entry lost while rehashing would show here.
    EXPECT_EQ(m.getHashCount(), 7);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(m.base_lookup(100 + k), &entries[k]);
}

TEST_F(Containers, MapRefusals) {
    sMapInt m("refuse", 7, 60);
    Keyed a, b, c;
    ASSERT_EQ(m.base_add(5, &a), &a);
    struct Row {
        const char* name;
        unsigned key;
        Keyed* entry;
        int error;
    };
    // The order of the checks decides the code. Key 6 with entry a fails on a's own key 5 before
    // the map is searched; key 5 finds a holder, and whether that is the same entry separates the
    // other two errors.
    const Row rows[] = {
        {"same entry again", 5, &a, MAP_ERR_ALREADY_IN_MAP},
        {"key held by another entry", 5, &b, MAP_ERR_KEY_IN_USE},
        {"entry keyed otherwise", 6, &a, MAP_ERR_KEYED_OTHERWISE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset for each row, so that a code left by the previous one cannot pass.
        errno = 0;
        EXPECT_EQ(m.base_add(r.key, r.entry), nullptr);
        EXPECT_EQ(errno, r.error);
    }
    c.setMEKey(9u);
    EXPECT_EQ(m.base_add(9, &c), &c);   // a key set beforehand must agree
    EXPECT_EQ(m.removeKey(5u), 1);
    EXPECT_EQ(m.removeKey(5u), 0);
    EXPECT_FALSE(a.hasKey());   // out of its last map: the key is released
    // Possible only because leaving the map released key 5; before that, key 6 was refused.
    EXPECT_EQ(m.base_add(6, &a), &a);
}

TEST_F(Containers, StringHashAndPartialLookup) {
    sMapString small("s7", 7, 100);
    Keyed ab, ba;
    // 97 % 7 = 6, then (6 * 64 + 98) % 7 = 6. As 64 % 7 is 1, seven buckets reduce the hash to a
    // sum of characters, and "ba" collides with "ab".
    EXPECT_EQ(small.bucketOf(reinterpret_cast<uintptr_t>("ab")), 6);
    EXPECT_EQ(small.bucketOf(reinterpret_cast<uintptr_t>("ba")), 6);
    sMapString big("s23", 23, 100);
    // With 23 buckets the order of the characters counts: "ba" gives 98 % 23 = 6, then (6 * 64 +
    // 97) % 23 = 21.
    EXPECT_EQ(big.bucketOf(reinterpret_cast<uintptr_t>("ab")), 4);
    EXPECT_EQ(big.bucketOf(reinterpret_cast<uintptr_t>("ba")), 21);
    ASSERT_EQ(small.base_add("ab", &ab), &ab);
    ASSERT_EQ(small.base_add("ba", &ba), &ba);
    EXPECT_EQ(small.base_lookup("abc"), nullptr);
    // The stored "ab" is a prefix of "abc", which the exact lookup above does not accept.
    EXPECT_EQ(small.partial_lookup("abc"), &ab);
    EXPECT_EQ(small.base_lookup("ba"), &ba);
    EXPECT_EQ(small.removeKey("ab"), 1);
    EXPECT_EQ(small.base_lookup("ab"), nullptr);
}

TEST_F(Containers, KeysWithHighBytesLandInABucket) {
    sMapString m("utf8", 7, 100);
    // The last literal is split because a hex escape takes in every hex digit that follows, and
    // the "e" would become part of it.
    const char* keys[] = {"\xc3\xa9t\xc3\xa9", "\xff\xfe", "Stra\xc3\x9f" "e"};
    Keyed e[3];
    for (int k = 0; k < 3; ++k) {
        int b = m.bucketOf(reinterpret_cast<uintptr_t>(keys[k]));
        // A negative remainder would index in front of the bucket array.
        EXPECT_GE(b, 0);
        EXPECT_LT(b, 7);
        ASSERT_EQ(m.base_add(keys[k], &e[k]), &e[k]);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.base_lookup(keys[k]), &e[k]);
}

TEST_F(Containers, EntryInTwoMapsKeepsItsKeyUntilTheLast) {
    sMapString one("one", 7, 60), two("two", 7, 60);
    // Two maps need four slots: a list and a bucket in each.
    Keyed e(2);
    ASSERT_EQ(one.base_add("k", &e), &e);
    // The entry already carries "k" from the first map, so the second add has to use an equal key.
    ASSERT_EQ(two.base_add("k", &e), &e);
    EXPECT_EQ(e.getMapCount(), 2);
    EXPECT_EQ(one.removeKey(&e), 1);
    EXPECT_TRUE(e.hasKey());
    // This lookup compares the entry's own key, so releasing it on the first removal would have
    // broken the second map.
    EXPECT_EQ(two.base_lookup("k"), &e);
}

TEST_F(Containers, ListAllowsOneWalkAtATime) {
    List l("shared");
    ListEntry a(1), b(1);
    l.base_addTail(&a);
    l.base_addTail(&b);
    ASSERT_EQ(l.base_getFirst(), &a);
    EXPECT_EQ(l.base_getFirst(), nullptr);   // a walk is open
    l.doneIterating();
    {
        // If leaving this scope did not close the walk, the loop below could not start and n would
        // stay 0.
        ListWalk w(l);
        EXPECT_EQ(w.current(), &a);
    }   // left early: the walker ends the walk
    int n = 0;
    for (ListWalk w(l); w.current(); w.next()) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(l.base_getFirst(), &a);   // a finished walk closes itself
    EXPECT_EQ(l.base_getNext(), &b);
    EXPECT_EQ(l.base_getNext(), nullptr);
}

TEST_F(Containers, SharedEntryHasASemaphoreOnlyWhenSharable) {
    ListEntry single(1), shared(2);
    EXPECT_EQ(single.entrySem(), nullptr);
    EXPECT_NE(shared.entrySem(), nullptr);
    List one("one"), two("two");
    one.base_addTail(&shared);
    two.base_addTail(&shared);
    // Taken after the lists and the two entries exist, so only the entry in the scope below
    // changes the number.
    int before = semCount();
    {
        ListEntry gone(2);
        one.base_addTail(&gone);
        EXPECT_EQ(semCount(), before + 1);
    }
    EXPECT_EQ(semCount(), before);
    // Only shared is left: the destroyed entry gave up its semaphore and its place in the list.
    EXPECT_EQ(one.getCount(), 1);
}

TEST_F(Containers, SynchronisedMapsUnderManyTasks) {
    MapInt m("tasks", 7, 60);
    constexpr int kTasks = 8, kEach = 50;
    struct Member : MapEntry {
        // With one membership there is no entry semaphore, so the map's own has to order all the
        // work.
        Member() : MapEntry(1) {}
    };
    static Member entries[kTasks][kEach];
    std::atomic<int> done{0};
    for (int t = 0; t < kTasks; ++t) {
        // The task number is captured by value because the loop changes it while earlier tasks
        // run.
        ASSERT_NE(ostest::spawn("tMap", 70, [&, t] {
                      // Keys run from t * 1000 to t * 1000 + 49, so tasks never compete for a key,
                      // only for the map, which also grows several times meanwhile.
                      for (int k = 0; k < kEach; ++k) m.base_add(unsigned(t * 1000 + k), &entries[t][k]);
                      for (int k = 0; k < kEach; k += 2) m.removeKey(unsigned(t * 1000 + k));
                      // Counted last: the lambdas refer to locals of this test, which must stay
                      // alive until each task is through.
                      done.fetch_add(1);
                  }),
                  ERROR);
    }
    ASSERT_TRUE(ostest::eventually([&] { return done.load() == kTasks; }, 30000));
    // Each task removes its 25 even keys and leaves 25 odd ones, 200 in all; list and buckets must
    // agree on that.
    EXPECT_EQ(m.getCount(), kTasks * kEach / 2);
    EXPECT_EQ(m.getHashCount(), kTasks * kEach / 2);
    EXPECT_EQ(m.base_lookup(1001), &entries[1][1]);
    EXPECT_EQ(m.base_lookup(1000), nullptr);
    m.setLookupDisabled(true);
    // The entry is still stored; only the lookup is switched off.
    EXPECT_EQ(m.base_lookup(1001), nullptr);
    m.setLookupDisabled(false);
    for (int t = 0; t < kTasks; ++t)
        for (int k = 1; k < kEach; k += 2) m.removeKey(&entries[t][k]);
    EXPECT_EQ(m.getCount(), 0);
}

}  // namespace
