// Every error code of the data manager, each from the call that produces it.
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "config/dm/dm_table.h"
#include "config/dm/test/dm_fixture.h"

namespace dmtest {
namespace {

constexpr uint32_t kReadOnly = DM_TYPE_UINT32 | 0x007e0010;
constexpr uint32_t kWriteOnly = DM_TYPE_UINT32 | 0x007e0011;
constexpr uint32_t kBadGet = DM_TYPE_UINT32 | 0x007e0012;
constexpr uint32_t kBadSet = DM_TYPE_UINT32 | 0x007e0013;
constexpr uint32_t kPicky = DM_TYPE_UINT32 | 0x007e0014;      // refuses odd values
constexpr uint32_t kStrict = DM_TYPE_UINT32 | 0x007e0015;     // refuses with its own code
constexpr uint32_t kNoContext = DM_TYPE_UINT32 | 0x007e0016;
constexpr uint32_t kPair = DM_TYPE_UINT32 | 0x007e0017;       // 2 elements, single callbacks
constexpr uint32_t kPersStruct = DM_KEY_PERSISTENT | DM_TYPE_STRUCT | 0x007e0018;
constexpr uint32_t kOdd = DM_TYPE_STRUCT | 0x007e0019;        // 3-byte element
constexpr uint32_t kUnknownType = 0x30000000u | 0x007e001a;   // type code 6

int failNoErrno(void*, void*, uint32_t, uint32_t, uint32_t) { return -1; }
int refuseOdd(uint32_t, const void* v) {
    uint32_t x;
    std::memcpy(&x, v, 4);
    return (x & 1) ? -1 : 0;
}
int refuseWithCode(uint32_t, const void*) {
    errno = S_dm_BAD_VALUE;
    return -1;
}

class DmErrors : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 7, &u32_, 1), 0);
        ASSERT_EQ(dmCreateString(kStr, dmGetDefault, dmSetDefault, nullptr, "abc",
                                 sizeof str_, str_, 1), 0);
        ASSERT_EQ(dmCreateStruct(kStruct, dmGetDefault, dmSetDefault, nullptr, blob_,
                                 sizeof blob_, blob_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kReadOnly, dmGetDefault, nullptr, nullptr, 5, &ro_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kWriteOnly, nullptr, dmSetDefault, nullptr, 5, &wo_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kBadGet, failNoErrno, dmSetDefault, nullptr, 5, &bg_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kPicky, dmGetDefault, dmSetDefault, refuseOdd, 2, &pk_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kStrict, dmGetDefault, dmSetDefault, refuseWithCode, 0, &st_,
                                 1), -1);  // the initial value is refused too
        ASSERT_EQ(dmCreateStruct(kOdd, dmGetDefault, dmSetDefault, nullptr, odd_, 3, odd_, 1),
                  0);
    }

    uint32_t u32_ = 0, ro_ = 0, wo_ = 0, bg_ = 0, bs_ = 0, pk_ = 0, st_ = 0;
    uint32_t pair_[2] = {};
    char str_[8] = {};
    uint8_t blob_[6] = {1, 2, 3, 4, 5, 6};
    uint8_t odd_[3] = {};
};

TEST_F(DmErrors, EveryCodeFromItsCall) {
    uint32_t v = 0;
    char text[32];
    uint8_t big[5000] = {};
    DmList* list = nullptr;
    ASSERT_EQ(dmListCreate(&list), 0);
    DmList* dead = nullptr;
    ASSERT_EQ(dmListCreate(&dead), 0);
    ASSERT_EQ(dmListDestroy(dead), 0);

    struct Case {
        const char* name;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"create twice", [&] { return dmCreateUint32(kU32, dmGetDefault, dmSetDefault,
                                                     nullptr, 1, &u32_, 1); }, S_dm_KEY_EXISTS},
        {"check a present key", [&] { return dmCheckPersKey(kU32); }, S_dm_KEY_EXISTS},
        {"string longer than its maximum", [&] { return dmSetString(kStr, "abcdefgh", 0); },
         S_dm_TOO_LONG},
        {"persistent element over 4096", [&] { return dmCreateStruct(kPersStruct, dmGetDefault,
             dmSetDefault, nullptr, big, sizeof big, big, 1); }, S_dm_TOO_LONG},
        {"buffer shorter than the element", [&] { return dmGetString(kStr, text, 3, 0); },
         S_dm_TOO_LONG},
        {"text buffer too short", [&] { return dmGetToString(kU32, text, 10, 0); },
         S_dm_TOO_LONG},
        {"index past the count", [&] { return dmGetUint32(kU32, &v, 1); }, S_dm_BAD_INDEX},
        {"single callbacks on element 1", [&] { return dmCreateUint32(kPair, dmGetDefault,
             dmSetDefault, nullptr, 0, pair_, 2); }, S_dm_BAD_INDEX},
        {"count over 255", [&] { return dmCreateUint32(DM_TYPE_UINT32 | 0x007e0020,
             dmGetDefault, dmSetDefault, nullptr, 0, &v, 256); }, S_dm_BAD_INDEX},
        {"key never created", [&] { return dmGetUint32(DM_TYPE_UINT32 | 0x007e00ff, &v, 0); },
         S_dm_NO_KEY},
        {"destroy an absent key", [&] { return dmDestroy(DM_TYPE_UINT32 | 0x007e00ff); },
         S_dm_NO_KEY},
        {"unknown type in the default set", [&] { return dmSetDefault(&v, &v, kUnknownType,
             4, 0); }, S_dm_SET_FAILED},
        {"set callback fails silently", [&] { return dmCreateUint32(kBadSet, dmGetDefault,
             failNoErrno, nullptr, 5, &bs_, 1); }, S_dm_SET_FAILED},
        {"increment of a read-only key", [&] { return dmIncrement(kReadOnly, 1, 0); },
         S_dm_NO_GETTER},
        {"null result buffer", [&] { return dmGetUint32(kU32, nullptr, 0); },
         S_dm_NULL_BUFFER},
        {"all-ones initial value", [&] { return dmCreateStruct(DM_TYPE_STRUCT | 0x007e0021,
             dmGetDefault, dmSetDefault, nullptr, reinterpret_cast<void*>(~uintptr_t{0}), 4,
             blob_, 1); }, S_dm_NULL_BUFFER},
        {"null list pointer", [&] { return dmListCreate(nullptr); }, S_dm_NULL_BUFFER},
        {"write-only key read", [&] { return dmGetUint32(kWriteOnly, &v, 0); },
         S_dm_NO_GETTER},
        {"get callback fails silently", [&] { return dmGetUint32(kBadGet, &v, 0); },
         S_dm_GET_FAILED},
        {"default get without context", [&] { return dmGetDefault(nullptr, &v, kU32, 4, 0); },
         S_dm_NO_MEMORY},
        {"text of a letter into a number", [&] { return dmSetFromString(kU32, "x1", 0); },
         S_dm_NO_MEMORY},
        {"text form of element 1", [&] { return dmGetToString(kU32, text, sizeof text, 1); },
         S_dm_NO_MEMORY},
        {"add to a destroyed list", [&] { return dmListAddUint32(dead, kU32, &v, 0); },
         S_dm_BAD_LIST},
        {"destroy a destroyed list", [&] { return dmListDestroy(dead); }, S_dm_BAD_LIST},
        {"increment of a 3-byte element", [&] { return dmIncrement(kOdd, 1, 0); },
         S_dm_BAD_SIZE},
        {"init twice", [&] { return dmInit(0, DM_IMAGE_MAIN); }, S_dm_ALREADY_INIT},
        {"write a read-only key", [&] { return dmSetUint32(kReadOnly, 1, 0); },
         S_dm_NO_SETTER},
        {"create with no elements", [&] { return dmCreateUint32(DM_TYPE_UINT32 | 0x007e0022,
             dmGetDefault, dmSetDefault, nullptr, 0, &v, 0); }, S_dm_NO_ELEMENTS},
        {"validator refuses on write", [&] { return dmSetUint32(kPicky, 3, 0); },
         S_dm_INVALID},
        {"validator refuses on validate", [&] { return dmValidateUint32(kPicky, 3); },
         S_dm_INVALID},
        {"validate without validator", [&] { return dmValidateUint32(kU32, 3); },
         S_dm_NO_VALIDATOR},
        {"32-bit call on a string key", [&] { return dmGetUint32(kStr, &v, 0); },
         S_dm_WRONG_TYPE},
        {"batch add of another type", [&] { return dmListAddUint32(list, kStr, &v, 0); },
         S_dm_WRONG_TYPE},
        {"text form of a structure", [&] { return dmGetToString(kStruct, text, sizeof text,
             0); }, S_dm_NO_TEXT_FORM},
        {"validator's own code stands", [&] { return dmCreateUint32(kStrict, dmGetDefault,
             dmSetDefault, refuseWithCode, 0, &st_, 1); }, S_dm_BAD_VALUE},
        {"null text", [&] { return dmSetString(kStr, nullptr, 0); }, S_dm_NULL_VALUE},
        {"null structure", [&] { return dmSetStruct(kStruct, nullptr, 6, 0); },
         S_dm_NULL_VALUE},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, c.code) << c.name << ": errno 0x" << std::hex << errno;
    }
    EXPECT_EQ(dmListDestroy(list), 0);
}

TEST_F(DmErrors, FailedWritesKeepTheOldValue) {
    EXPECT_DM_FAIL(dmSetString(kStr, "abcdefgh", 0), S_dm_TOO_LONG);
    EXPECT_DM_FAIL(dmSetUint32(kPicky, 3, 0), S_dm_INVALID);
    char text[8];
    uint32_t v = 0;
    EXPECT_EQ(dmGetString(kStr, text, sizeof text, 0), 4);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(dmGetUint32(kPicky, &v, 0), 4);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(dmCheckPersKey(kPersStruct), 0);  // the refused create left nothing behind
}

TEST_F(DmErrors, EveryCallBeforeInitFails) {
    dmShutdown();
    uint32_t v;
    DmList* list;
    EXPECT_DM_FAIL(dmGetUint32(kU32, &v, 0), S_dm_NOT_INITIALIZED);
    EXPECT_DM_FAIL(dmSetUint32(kU32, 1, 0), S_dm_NOT_INITIALIZED);
    EXPECT_DM_FAIL(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 1, &v, 1),
                   S_dm_NOT_INITIALIZED);
    EXPECT_DM_FAIL(dmListCreate(&list), S_dm_NOT_INITIALIZED);
    EXPECT_DM_FAIL(dmCheckPersKey(kU32), S_dm_NOT_INITIALIZED);
    EXPECT_EQ(dmGetUint32D(kU32, 99, 0), 99u);
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);  // for TearDown
}

// The fatal path frees the lock only from the task it stopped: a healthy holder keeps it, and a
// third task waits for that holder as before.
TEST_F(DmErrors, ForcedReleaseFreesOnlyALockTheStoppedTaskHolds) {
    struct Case {
        const char* name;
        bool holderStopped;   // the failing task is the holder
    };
    for (const Case& c : {Case{"the stopped task holds it", true},
                          Case{"a healthy task holds it", false}}) {
        SCOPED_TRACE(c.name);
        std::promise<int> held;
        std::promise<void> letGo;
        std::thread holder([&] {
            dm::Dm::get()->lock().lock();
            held.set_value(taskIdSelf());
            letGo.get_future().wait();
            if (!c.holderStopped) dm::Dm::get()->lock().unlock();
        });
        int holderTid = held.get_future().get();
        int failing = c.holderStopped ? holderTid : taskIdSelf();
        EXPECT_EQ(dmSemMGiveForce(failing), c.holderStopped ? 1 : 0);
        auto third = std::async(std::launch::async, [] {
            uint32_t v = 0;
            return dmGetUint32(kU32, &v, 0) == 4 ? v : 0u;
        });
        if (c.holderStopped) {
            ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        } else {
            EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "a third task got in past a healthy holder";
        }
        letGo.set_value();
        holder.join();
        EXPECT_EQ(third.get(), 7u);
    }
}

}  // namespace
}  // namespace dmtest
