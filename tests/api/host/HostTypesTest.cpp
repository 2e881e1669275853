/*
 * Pins down the storage, lifetime and formatting rules of the host types: strings, vectors,
 * counted references and two output streams. The container tests look at capacities and block
 * addresses as well as values, so a change of growth policy fails them even when the contents stay
 * right. The reference tests use objects that record their own destruction in storage owned by the
 * test, which must therefore outlive them. The stream tests fix the number format of each stream
 * and what happens when a file can't be opened or written.
 */
#include "api/host/BufferOStream.h"
#include "api/host/OFStream.h"
#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"
#include "api/host/VestraException.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Vestra::String;
using Vestra::Vector;

TEST(HostStringTest, InlineUpTo16BytesThenExactHeapBlock)
{
    const String s16("0123456789abcdef");
    EXPECT_EQ(s16.capacity(), 16u);
    EXPECT_TRUE(s16.isInline());

    String s17("0123456789abcdefg");
    EXPECT_EQ(s17.capacity(), 17u);
    EXPECT_FALSE(s17.isInline());

    // A shorter text reuses the 17-byte block.
    const char* block = s17.data();
    // Comparing the block's address afterwards shows that no reallocation took place. Capacity
    // therefore doesn't shrink with the text, and isInline depends on a string's history as well
    // as its length.
    s17 = String("abcde");
    EXPECT_EQ(s17.capacity(), 17u);
    EXPECT_EQ(s17.data(), block);
    EXPECT_EQ(s17.toStdString(), "abcde");

    // A copy of that short text is inline again.
    const String copy(s17);
    EXPECT_TRUE(copy.isInline());
    EXPECT_EQ(copy, s17);

    // A longer text gets a new block of exactly its length.
    s17 = String(std::string(40, 'x'));
    EXPECT_EQ(s17.capacity(), 40u);
    EXPECT_EQ(s17.size(), 40u);

    const String empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.capacity(), 16u);
}

TEST(HostStringTest, KeepsZeroBytesAndComparesLengthFirst)
{
    const String a("a\0b", 3);
    // The texts agree up to the zero byte, so a comparison that stopped there would call them
    // equal.
    const String b("a\0c", 3);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_NE(a, b);
    EXPECT_NE(String("ab"), String("abc"));
    EXPECT_EQ(String(""), String());

    // At 34 characters the text is beyond the 16 inline bytes. An assignment that gave up the old
    // block before reading its source would lose it.
    String self("a long text that lives on the heap");
    const String& alias = self;
    self = alias;
    EXPECT_EQ(self.toStdString(), "a long text that lives on the heap");
}

TEST(HostStringTest, ToStringOfUnsigned)
{
    // Zero is the edge where a loop that divides until nothing is left would print no digit;
    // 4294967295 is the largest 32-bit value.
    EXPECT_EQ(Vestra::toString(0u).toStdString(), "0");
    EXPECT_EQ(Vestra::toString(4294967295u).toStdString(), "4294967295");
}

TEST(HostVectorTest, AppendDoublesCapacity)
{
    Vector<int> v;
    std::vector<size_t> caps;
    for (int i = 0; i < 5; ++i)
    {
        v.push_back(i);
        caps.push_back(v.capacity());
    }
    // Storage grows when an append finds it full: at sizes 0, 1, 2 and 4, but not on the fourth
    // append.
    EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 4, 4, 8}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(v[i], i);
}

TEST(HostVectorTest, ResizeReservesTwiceCapacityAndKeepsElementsPastSize)
{
    Vector<String> v;
    v.resize(3);
    EXPECT_EQ(v.capacity(), 3u);
    v[2] = "kept";
    // Shrinking changes the size alone; the strings past it stay constructed in the storage.
    v.resize(1);
    v.resize(3); // within the same storage: the element comes back
    EXPECT_EQ(v[2].toStdString(), "kept");
    v.resize(4);
    EXPECT_EQ(v.capacity(), 6u); // max(4, 2 * 3)
    EXPECT_EQ(v[2].toStdString(), "kept");

    Vector<String> copy(v);
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[2].toStdString(), "kept");

    // Appending an element of the vector itself while it grows.
    Vector<String> w;
    w.push_back(String("first element, long enough for the heap"));
    // The capacity is 1 here, so this append reallocates while its argument still refers into the
    // old storage. The element must be copied before that storage is released.
    w.push_back(w[0]);
    EXPECT_EQ(w[1], w[0]);

    Vector<float> f;
    for (float x : {1.f, 2.f, 3.f})
        f.push_back(x);
    // Takes an index, not an iterator, and moves the later elements down.
    f.erase(0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], 2.f);
    EXPECT_EQ(f[1], 3.f);
}

// Adds to an outside counter on destruction, so a test can tell a missing delete (0) from a double
// one (2).
class Counted : public Vestra::ThreadSafeRefCounted
{
public:
    explicit Counted(int* deaths_) : deaths(deaths_) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

TEST(HostReferenceTest, CountsAndDeletesOnLastRelease)
{
    int deaths = 0;
    {
        Vestra::Reference<Counted> a(new Counted(&deaths));
        EXPECT_EQ(a->getRefCount(), 1);
        {
            Vestra::Reference<Counted> b = a;
            EXPECT_EQ(a->getRefCount(), 2);
            Vestra::Reference<Counted>& same = b; // hides the self-assignment from -Wself-assign
            b = same; // self-assignment never deletes
            EXPECT_EQ(a->getRefCount(), 2);
        }
        EXPECT_EQ(a->getRefCount(), 1);

        // Elements past a vector's size stay counted.
        Vector<Vestra::Reference<Counted>> v;
        v.push_back(a);
        // The slot keeps its reference although the size is 0, so the count stays at 2: one for a,
        // one for the slot.
        v.resize(0);
        EXPECT_EQ(a->getRefCount(), 2);
    }
    // v is destroyed before a, and it must release the slot past its size too, or the object would
    // never die.
    EXPECT_EQ(deaths, 1);
}

// A link of a chain: holds the next link and records the order links die in.
struct Link : Vestra::ThreadSafeRefCounted
{
    Link(int i, std::vector<int>* d) : index(i), deaths(d) {}
    // The body runs before the member next is destroyed, so a link records itself ahead of its
    // successor. This is why the expected order is front to back.
    ~Link() override { deaths->push_back(index); }
    int index;
    std::vector<int>* deaths;
    Vestra::Reference<Link> next;
};

TEST(HostReferenceTest, AChainOfAMillionFreesWithoutDeepRecursion)
{
    // Freed by recursion, a chain this long runs off the end of the stack.
    const int n = 1000000;
    std::vector<int> deaths;
    deaths.reserve(n);
    Vestra::Reference<Link> head(new Link(0, &deaths));
    // A raw pointer, so the walk adds no count; each link is owned solely by the one before it,
    // and the first by head.
    Link* tail = head.getPointer();
    for (int i = 1; i < n; ++i)
    {
        tail->next = new Link(i, &deaths);
        tail = tail->next.getPointer();
    }
    // Drops the sole reference to link 0, which sets off the release of the whole chain.
    head.setNull();
    ASSERT_EQ(deaths.size(), static_cast<size_t>(n)); // all gone once the release returns
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(deaths[static_cast<size_t>(i)], i);
}

TEST(HostReferenceTest, ALinkHeldElsewhereOutlivesTheChain)
{
    std::vector<int> deaths;
    Vestra::Reference<Link> head(new Link(0, &deaths));
    head->next = new Link(1, &deaths);
    head->next->next = new Link(2, &deaths);
    // Link 2 now has two owners, kept and link 1. Freeing links 0 and 1 takes its count from 2 to
    // 1, so it survives.
    Vestra::Reference<Link> kept = head->next->next;
    head.setNull();
    EXPECT_EQ(deaths, (std::vector<int>{0, 1}));
    EXPECT_EQ(kept->getRefCount(), 1);
    kept.setNull();
    EXPECT_EQ(deaths, (std::vector<int>{0, 1, 2}));
}

TEST(HostReferenceTest, ChainsSharingATailFreedOnSeveralThreadsDeleteItOnce)
{
    // Each thread queues its own deletes; the shared tail goes with whichever chain is last.
    const int threads = 4, length = 20000;
    std::vector<int> tail_deaths;
    Vestra::Reference<Link> tail(new Link(-1, &tail_deaths));
    // Sized up front and never grown, because the links hold pointers to the inner vectors.
    std::vector<std::vector<int>> deaths(threads);
    std::vector<Vestra::Reference<Link>> heads;
    for (int t = 0; t < threads; ++t)
    {
        deaths[static_cast<size_t>(t)].reserve(length);
        Vestra::Reference<Link> head(new Link(0, &deaths[static_cast<size_t>(t)]));
        Link* end = head.getPointer();
        for (int i = 1; i < length; ++i)
        {
            end->next = new Link(i, &deaths[static_cast<size_t>(t)]);
            end = end->next.getPointer();
        }
        end->next = tail;
        heads.push_back(head);
    }
    // Leaves the four chain ends as the tail's only owners, so its last release happens on one of
    // the threads.
    tail.setNull();
    std::vector<std::thread> pool;
    // t is captured by value since the loop goes on changing it. Each thread clears its own slot,
    // so the vector itself needs no lock.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&heads, t] { heads[static_cast<size_t>(t)].setNull(); });
    // The death lists may be read only after the threads that fill them have been joined.
    for (std::thread& th : pool)
        th.join();
    for (const std::vector<int>& d : deaths)
        EXPECT_EQ(d.size(), static_cast<size_t>(length));
    EXPECT_EQ(tail_deaths, std::vector<int>{-1});
}

TEST(BufferOStreamTest, WritesShortestDoublesAndLargeTexts)
{
    Vestra::BufferOStream s;
    s.write(String("x=")).write(0.1).write(String(" ")).write(1e21).write(String(" ")).write(-0.0);
    // Negative zero loses its sign, and the exponent has no plus, unlike the 1e+21 that OFStream
    // writes.
    EXPECT_EQ(s.getText().toStdString(), "x=0.1 1e21 0");

    Vestra::BufferOStream big;
    const String chunk("0123456789");
    for (int i = 0; i < 100000; ++i)
        big.write(chunk);
    const String text = big.getText();
    EXPECT_EQ(text.size(), 1000000u);
    // 100000 chunks of 10 bytes; the returned string is allocated to exact length, whatever room
    // the stream's buffer had.
    EXPECT_EQ(text.capacity(), 1000000u);
}

TEST(OFStreamTest, WritesDoublesWithStreamDefaultsAndDropsWritesWhenNotOpen)
{
    ExternalTool::ScratchDir dir;
    {
        Vestra::OFStream s(String(dir.file("a.txt")));
        ASSERT_TRUE(s.isOpen());
        s.write(String("v ")).write(0.1).write(String(" ")).write(1.0 / 3.0).write(String(" "));
        s.write(1e21).write(String(" ")).write(123456789.0);
        s.close();
    }
    const auto bytes = ExternalTool::readBytes(dir.file("a.txt"));
    // Stream defaults mean six significant digits, so 1/3 becomes 0.333333 and 123456789 becomes
    // 1.23457e+08. Large values don't survive a round trip through this format.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "v 0.1 0.333333 1e+21 1.23457e+08");

    // The parent folders don't exist, so opening fails. The constructor doesn't throw; callers
    // have to ask isOpen.
    Vestra::OFStream bad(String(dir.file("missing/dir/a.txt")));
    EXPECT_FALSE(bad.isOpen());
    EXPECT_EQ(bad.getOpenError(), "No such file or directory");
    bad.write(String("dropped")); // raises nothing
    bad.close();
}

TEST(OFStreamTest, FullDeviceThrowsWithCause)
{
    // On Linux this device can be opened but fails writes with "no space left".
    Vestra::OFStream s(String("/dev/full"));
    ASSERT_TRUE(s.isOpen());
    try
    {
        // Writes 2600000 bytes in total. Buffering may delay the error until a later write or the
        // close, so both stand inside the try block.
        for (int i = 0; i < 100000; ++i)
            s.write(String("0123456789abcdef0123456789"));
        s.close();
        FAIL() << "no exception";
    }
    catch (const Vestra::VestraException& e)
    {
        EXPECT_EQ(e.what(), "Failed to write to file '/dev/full': No space left on device");
    }
}

} // namespace
