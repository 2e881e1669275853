/*
 * Checks the render queue as an ordered list of items with a cursor, and as an XML file that can
 * be loaded and saved. Small helpers build the XML text and a queue of four items; most tests then
 * run a table of cases through a fresh queue and compare paths, cursor and error text. Loading
 * appends items and resolves relative paths against the queue file's folder, while saving writes
 * absolute paths, so a saved queue can be read from another folder. Two tests change the working
 * directory, which the whole process shares, and put it back afterwards.
 */
#include "driver/RenderQueue.h"

#include "api/host/BufferOStream.h"
#include "api/parser/SceneParseUtils.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "tests/driver/FileErrorText.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The body goes in as it is, without escaping, so a case can supply broken or unknown elements. A
// body with special characters has to be escaped by the caller.
std::string queueFile(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>" + body +
           "</render_queue>\n";
}

// `extra` follows the scene path inside the same item and holds the optional elements as ready
// XML.
std::string item(const std::string& scene, const std::string& extra = "")
{
    return "<item><scene_path>" + scene + "</scene_path>" + extra + "</item>";
}

// Lists the paths in queue order, so one comparison checks both which items are left and how they
// are ordered.
std::vector<std::string> scenePaths(RenderQueue& q)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < q.size(); ++i)
        paths.push_back(q.getItem(i)->scene_path);
    return paths;
}

// A queue of A, B, C, D with the cursor on `current` (4: run past the end).
void fillABCD(RenderQueue& q, size_t current)
{
    // After the path come the seed, the halt time and the halt samples per pixel. A value of -1 is
    // also what a loaded item gets when the element is absent.
    for (const char* s : {"A", "B", "C", "D"})
        q.addScene(s, 0, -1, -1);
    // The cursor starts on A, so `current` steps put it on that index. Four steps leave no current
    // item.
    for (size_t i = 0; i < current; ++i)
        q.advance();
}

} // namespace

// Paths in the cases are written with "@" for the scratch folder: the queue file must exist.
TEST(RenderQueueTest, JoinsPathsAsTheFormatSays)
{
    // One queue file with a single item, and the two paths that item must hold after loading.
    struct Case
    {
        const char* queue_path;
        const char* scene;
        const char* output; // null: no element
        const char* scene_out;
        const char* output_out;
    };
    // The scene is joined to the queue file's folder, then the output to the scene's folder, not
    // the queue's. For "@/q/r/a.vrq" the scene "../s/./b.vrs" becomes "@/q/s/b.vrs", and
    // "../../x.png" climbs from "@/q/s" to "@/x.png". An absolute path replaces the folder before
    // it, and an empty output element counts as none.
    const Case cases[] = {
        {"@/q/a.vrq", "s/b.vrs", "out/b.png", "@/q/s/b.vrs", "@/q/s/out/b.png"},
        {"@/q/a.vrq", "/abs/b.vrs", "out/b.png", "/abs/b.vrs", "/abs/out/b.png"},
        {"@/q/a.vrq", "b.vrs", "/o/b.png", "@/q/b.vrs", "/o/b.png"},
        {"@/q/a.vrq", "b.vrs", nullptr, "@/q/b.vrs", ""},
        {"@/q/a.vrq", "b.vrs", "", "@/q/b.vrs", ""},
        // ".." is resolved when joining; nothing else confines where a path points.
        {"@/q/r/a.vrq", "../s/./b.vrs", "../../x.png", "@/q/s/b.vrs", "@/x.png"},
        {"@/q/a.vrq", "/abs/../b.vrs", nullptr, "/b.vrs", ""},
        // A queue named by a relative path (from the scratch folder) keeps relative paths.
        {"q/a.vrq", "s/b.vrs", "b.png", "q/s/b.vrs", "q/s/b.png"},
        {"a.vrq", "b.vrs", nullptr, "b.vrs", ""},
    };
    ExternalTool::ScratchDir dir;
    std::filesystem::create_directories(dir.file("q/r"));
    // Kept so that the tests that run later in this process find the working directory they
    // expect.
    const std::string old_cwd = PlatformUtils::getCurrentWorkingDir();
    std::filesystem::current_path(dir.path());
    // Replaces "@" only at the start of the text; `rfind` with position 0 is a test for a prefix.
    // Other paths pass through unchanged.
    auto at = [&](const char* p) {
        std::string s = p;
        return s.rfind("@", 0) == 0 ? dir.path() + s.substr(1) : s;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.queue_path) + " " + c.scene);
        std::string extra;
        if (c.output)
            extra = std::string("<output_path>") + c.output + "</output_path>";
        const std::string path = at(c.queue_path);
        // `write` is given a name inside the scratch folder, so the folder and the slash after it
        // are cut off. Relative queue paths already have that form, because the scratch folder is
        // the working directory here.
        dir.write(path.rfind(dir.path(), 0) == 0 ? path.substr(dir.path().size() + 1) : path,
                  queueFile(item(c.scene, extra)));
        RenderQueue q;
        q.loadFromFile(path, 0);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q.getItem(0)->scene_path, at(c.scene_out));
        EXPECT_EQ(q.getItem(0)->output_path, at(c.output_out));
        // The queue remembers the path as it was given, and a relative one is not made absolute.
        EXPECT_EQ(q.getFilePath(), path);
    }
    std::filesystem::current_path(old_cwd);
}

// The second argument of `loadFromFile` is the seed for items without a seed element: the first
// item gets 42, the second keeps its own -7. Unknown elements, inside an item or beside it, are
// skipped without an error.
TEST(RenderQueueTest, AnItemWithOnlyASceneTakesTheDefaults)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write(
        "a.vrq", queueFile(item("/a.vrs") +
                           item("/b.vrs", "<halt_time>5</halt_time><halt_spp>-1.5</halt_spp>"
                                          "<seed>-7</seed><unknown>x</unknown>") +
                           "<other/>"));
    RenderQueue q;
    q.loadFromFile(path, 42);
    ASSERT_EQ(q.size(), 2u);
    const RenderQueueItem& a = *q.getItem(0);
    EXPECT_EQ(a.output_path, "");
    EXPECT_EQ(a.halt_time, -1);
    EXPECT_EQ(a.halt_spp, -1);
    EXPECT_EQ(a.seed, 42);
    EXPECT_EQ(a.getStatusCode(), 0);
    EXPECT_EQ(a.getStatusText(), "Queued");
    EXPECT_EQ(a.render_time, 0);
    const RenderQueueItem& b = *q.getItem(1);
    EXPECT_EQ(b.halt_time, 5);
    EXPECT_EQ(b.halt_spp, -1.5);
    EXPECT_EQ(b.seed, -7);
    // Loading into an empty queue puts the cursor on the first item.
    EXPECT_EQ(q.getCurrentItem(), &a);
}

TEST(RenderQueueTest, RenderSettingsOfTheFileReplaceTheQueues)
{
    ExternalTool::ScratchDir dir;
    RenderQueue q;
    // Only the address is compared later; the object behind it is not read again.
    const Vestra::SceneNodeRenderSettings* fresh = q.getRenderSettings().getPointer();
    const std::string path = dir.write(
        "a.vrq", queueFile("<renderer_settings><width>123</width></renderer_settings>"));
    q.loadFromFile(path, 0);
    EXPECT_EQ(q.size(), 0u);
    // Loading installs a new settings object, so a pointer taken from the queue before a load does
    // not show the loaded values.
    EXPECT_NE(q.getRenderSettings().getPointer(), fresh);
    EXPECT_TRUE(q.getRenderSettings()->width.is_set);
    EXPECT_EQ(q.getRenderSettings()->width.value, 123);
    EXPECT_FALSE(q.getRenderSettings()->height.is_set);

    // Clearing also drops the loaded settings and the file path, not just the items.
    q.clear();
    EXPECT_FALSE(q.getRenderSettings()->width.is_set);
    EXPECT_EQ(q.getFilePath(), "");
}

// A load appends and does not clear first. The cursor stays on index 1, the second item of the
// first load, although two more items arrive behind it.
TEST(RenderQueueTest, LoadingTwiceDoublesTheItemsAndKeepsTheCursor)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("a.vrq", queueFile(item("/a.vrs") + item("/b.vrs")));
    RenderQueue q;
    q.loadFromFile(path, 0);
    q.advance();
    q.loadFromFile(path, 0);
    EXPECT_EQ(scenePaths(q), (std::vector<std::string>{"/a.vrs", "/b.vrs", "/a.vrs", "/b.vrs"}));
    EXPECT_EQ(q.getCurrentIndex(), 1u);
    EXPECT_EQ(q.getCurrentItem(), q.getItem(1));
}

// The cursor belongs to an item, not to a position: when items before it are removed or moved, it
// stays on the same item and its index changes. The current item cannot be removed, and positions
// out of range leave the list as it was.
TEST(RenderQueueTest, EditingAndTheCursor)
{
    struct Case
    {
        const char* what;
        size_t current; // before the edit; 4: none
        std::function<void(RenderQueue&)> edit;
        std::vector<std::string> after;
        const char* current_after; // null: none
    };
    // A move's target is the gap before that index, counted before the item is taken out. So
    // moving A from 0 to 2 puts it between B and C, 0 to 1 changes nothing, and 0 to 4 puts it
    // last. Removing {0, 2} with A current removes only C. Adding E after the cursor has run out
    // sets it back to A, not to E.
    const Case cases[] = {
        {"remove 1", 0, [](RenderQueue& q) { q.removeItem(1); }, {"A", "C", "D"}, "A"},
        {"remove the current", 2, [](RenderQueue& q) { q.removeItem(2); }, {"A", "B", "C", "D"},
         "C"},
        {"remove past the end", 0, [](RenderQueue& q) { q.removeItem(4); },
         {"A", "B", "C", "D"}, "A"},
        {"remove {0, 2}", 1, [](RenderQueue& q) { q.removeItems({0, 2}); }, {"B", "D"}, "B"},
        {"remove {0, 2}, A current", 0, [](RenderQueue& q) { q.removeItems({0, 2}); },
         {"A", "B", "D"}, "A"},
        {"remove {3, 9}", 4, [](RenderQueue& q) { q.removeItems({3, 9}); }, {"A", "B", "C"},
         nullptr},
        {"move 0 to 2", 0, [](RenderQueue& q) { q.moveItem(0, 2); }, {"B", "A", "C", "D"}, "A"},
        {"move 0 to 4", 1, [](RenderQueue& q) { q.moveItem(0, 4); }, {"B", "C", "D", "A"}, "B"},
        {"move 3 to 0", 3, [](RenderQueue& q) { q.moveItem(3, 0); }, {"D", "A", "B", "C"}, "D"},
        {"move 0 to 1", 0, [](RenderQueue& q) { q.moveItem(0, 1); }, {"A", "B", "C", "D"}, "A"},
        {"move 2 to 2", 0, [](RenderQueue& q) { q.moveItem(2, 2); }, {"A", "B", "C", "D"}, "A"},
        {"move 5 to 0", 0, [](RenderQueue& q) { q.moveItem(5, 0); }, {"A", "B", "C", "D"}, "A"},
        {"move 3 to 9", 0, [](RenderQueue& q) { q.moveItem(3, 9); }, {"A", "B", "C", "D"}, "A"},
        {"advance past the end", 3, [](RenderQueue& q) { q.advance(); }, {"A", "B", "C", "D"},
         nullptr},
        {"advance without a current item", 4, [](RenderQueue& q) { q.advance(); },
         {"A", "B", "C", "D"}, nullptr},
        {"add after the end", 4, [](RenderQueue& q) { q.addScene("E", 1, -1, -1); },
         {"A", "B", "C", "D", "E"}, "A"},
        {"set current", 0, [](RenderQueue& q) { q.setCurrentItem(q.getItem(2)); },
         {"A", "B", "C", "D"}, "C"},
        {"set a foreign current", 1,
         [](RenderQueue& q) {
             // This item was never in the queue and ends with the lambda, so the queue must ignore
             // it and keep B as the current item.
             RenderQueueItem other("X", 0, -1, -1);
             q.setCurrentItem(&other);
         },
         {"A", "B", "C", "D"}, "B"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh queue for each case, so no edit carries over into the next one.
        RenderQueue q;
        fillABCD(q, c.current);
        c.edit(q);
        EXPECT_EQ(scenePaths(q), c.after);
        RenderQueueItem* current = q.getCurrentItem();
        // Without a current item the index equals the size, and the queue also counts as being on
        // its last item. The remaining checks need an item and are skipped.
        if (!c.current_after)
        {
            EXPECT_EQ(current, nullptr);
            EXPECT_EQ(q.getCurrentIndex(), q.size());
            EXPECT_TRUE(q.isOnLastItem());
            continue;
        }
        // Fatal on null, because the next line reads through the pointer.
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->scene_path, c.current_after);
        // The index is the cursor's position.
        EXPECT_EQ(q.getItem((size_t)q.getCurrentIndex()), current);
        EXPECT_EQ(q.isOnLastItem(), q.getCurrentIndex() + 1 == q.size());
    }
}

// Code may hold a pointer to an item while the list is reordered and grows. C is moved to the
// front and the later edits act behind it, so the old pointer must equal item 0.
TEST(RenderQueueTest, ItemAddressesStayValidAcrossEdits)
{
    RenderQueue q;
    fillABCD(q, 0);
    RenderQueueItem* c = q.getItem(2);
    q.moveItem(2, 0);
    q.removeItem(1);
    q.addScene("E", 0, -1, -1);
    EXPECT_EQ(c->scene_path, "C");
    EXPECT_EQ(q.getItem(0), c);
    // An index past the end gives null and does not throw.
    EXPECT_EQ(q.getItem(9), nullptr);
}

// An item that finished in an earlier run becomes pending again when it is added, since its code
// returns to 0. Its old status text remains until something sets it.
TEST(RenderQueueTest, AddItemResetsTheStatusCodeOnly)
{
    RenderQueue q;
    RenderQueueItem i("/a.vrs", 3, 10, 20);
    i.setStatus(4, "Success");
    q.addItem(i);
    EXPECT_EQ(q.getItem(0)->getStatusCode(), 0);
    EXPECT_EQ(q.getItem(0)->getStatusText(), "Success");
}

// Ampersand, angle brackets and the double quote are escaped, while the apostrophe stays as it is.
// The output element is left out when the path is empty, and 0.1 is written in its short form.
TEST(RenderQueueTest, ItemElementText)
{
    RenderQueueItem i("/s/a&b<c>\"d'.vrs", -12, 0.1, -1);
    Vestra::BufferOStream stream;
    i.writeXML(stream);
    EXPECT_EQ(stream.getStdString(),
              "\t<item>\n"
              "\t\t<scene_path>/s/a&amp;b&lt;c&gt;&quot;d'.vrs</scene_path>\n"
              "\t\t<halt_spp>-1</halt_spp>\n"
              "\t\t<halt_time>0.1</halt_time>\n"
              "\t\t<seed>-12</seed>\n"
              "\t</item>\n");
    i.output_path = "/o.png";
    Vestra::BufferOStream with_output;
    i.writeXML(with_output);
    EXPECT_NE(with_output.getStdString().find("\t\t<output_path>/o.png</output_path>\n"),
              std::string::npos);
}

// The paths hold characters that need escaping, and the two items differ in which halt value is
// set, so swapped or lost fields would show.
TEST(RenderQueueTest, SaveThenLoadGivesTheItemsBack)
{
    ExternalTool::ScratchDir dir;
    RenderQueue q;
    q.addScene("/scenes/a & b.vrs", 5, 60, -1);
    q.addScene("/scenes/<c>.vrs", -9, -1, 0.125);
    q.getItem(1)->output_path = "/out/c&d.png";
    // Status is not part of the file: after loading, this item must be back at code 0 and
    // "Queued".
    q.getItem(0)->setStatus(4, "Success");
    q.getRenderSettings()->width.set(321);
    const std::string path = dir.file("saved.vrq");
    q.saveToFile(path);
    EXPECT_EQ(q.getFilePath(), path);
    // An outside parser confirms that the file is well-formed, which our own loader alone could
    // not show. The quotes keep the path a single shell argument.
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);

    RenderQueue back;
    back.loadFromFile(path, 0);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const RenderQueueItem& a = *q.getItem(i);
        const RenderQueueItem& b = *back.getItem(i);
        EXPECT_EQ(b.scene_path, a.scene_path);
        EXPECT_EQ(b.output_path, a.output_path);
        EXPECT_EQ(b.halt_time, a.halt_time);
        EXPECT_EQ(b.halt_spp, a.halt_spp);
        EXPECT_EQ(b.seed, a.seed);
        EXPECT_EQ(b.getStatusCode(), 0);
        EXPECT_EQ(b.getStatusText(), "Queued");
    }
    EXPECT_EQ(back.getRenderSettings()->width.value, 321);
    // The output element is written only for the item that has one.
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // Equal first and last positions mean at most one such element. The comparison of output paths
    // above already shows that it is there.
    EXPECT_EQ(text.find("<output_path>"), text.rfind("<output_path>"));
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>\n\t<item>\n",
                         0),
              0u);
    // The closing tag with its line feed is 16 characters long, so nothing may follow it.
    EXPECT_EQ(text.substr(text.size() - 16), "</render_queue>\n");
}

TEST(RenderQueueTest, SavedQueuesHoldAbsolutePaths)
{
    ExternalTool::ScratchDir dir;
    // The queue file lies one folder below the working directory. A path left relative would
    // resolve into "sub" on loading and fail the checks.
    std::filesystem::create_directories(dir.file("sub"));
    const std::string old_cwd = PlatformUtils::getCurrentWorkingDir();
    std::filesystem::current_path(dir.path());
    RenderQueue q;
    q.addScene("scenes/../a.vrs", 0, -1, -1);
    q.getItem(0)->output_path = "out/a.png";
    q.saveToFile(dir.file("sub/q.vrq"));
    // Restored before the load, so the paths cannot come out right merely through the working
    // directory.
    std::filesystem::current_path(old_cwd);

    // Read from elsewhere, the file still names the same files.
    RenderQueue back;
    back.loadFromFile(dir.file("sub/q.vrq"), 0);
    ASSERT_EQ(back.size(), 1u);
    // Symbolic links in the scratch path are resolved, since the working directory used for saving
    // may be reported in its resolved form.
    const std::string cwd = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(back.getItem(0)->scene_path, cwd + "/a.vrs");
    EXPECT_EQ(back.getItem(0)->output_path, cwd + "/out/a.png");
    // The queue in memory keeps what it was given.
    EXPECT_EQ(q.getItem(0)->scene_path, "scenes/../a.vrs");
}

// The folder "none" does not exist and saving does not create it. The queue takes over a new path
// only when the save succeeds, so it still names the last good file.
TEST(RenderQueueTest, AFailedSaveThrowsAndKeepsTheFilePath)
{
    ExternalTool::ScratchDir dir;
    RenderQueue q;
    q.addScene("/a.vrs", 0, -1, -1);
    const std::string good = dir.file("good.vrq");
    q.saveToFile(good);
    const std::string bad = dir.file("none/q.vrq");
    EXPECT_EQ(fileErrorOf([&] { q.saveToFile(bad); }),
              "Exception: Could not open '" + bad + "' for writing.");
    EXPECT_EQ(q.getFilePath(), good);
}

// Items are added one at a time, each after all its elements have been parsed. A bad seed in the
// second item drops that whole item, though its scene path was readable, and keeps the first. A
// bad halt time in the first item leaves none.
TEST(RenderQueueTest, LoadErrorsKeepWhatWasReadBefore)
{
    struct Case
    {
        const char* text;
        // Only the start is compared, because several messages go on with the path or a parser's
        // own text.
        const char* error_start;
        size_t items_kept;
    };
    const Case cases[] = {
        {"", "Exception: XML doc '", 0},
        {"<render_queue>", "Exception: Failed to open XML doc from path '", 0},
        {"<queue/>", "Exception: Could not find root 'render_queue' element in file '", 0},
        {"<render_queue><item><scene_path>/a</scene_path></item><item/></render_queue>",
         "SceneParseUtilsExcep: could not find element 'scene_path'.", 1},
        {"<render_queue><item><scene_path>/a</scene_path></item><item><scene_path>/b"
         "</scene_path><seed>x</seed></item></render_queue>",
         "SceneParseUtilsExcep: Failed to parse integer from 'x'.", 1},
        {"<render_queue><item><scene_path>/a</scene_path><halt_time>soon</halt_time></item>"
         "</render_queue>",
         "SceneParseUtilsExcep: Failed to parse double from 'soon'.", 0},
        {"<render_queue><renderer_settings><width>-4</width></renderer_settings>"
         "</render_queue>",
         "Exception: ", 0},
    };
    ExternalTool::ScratchDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = dir.write("q.vrq", c.text);
        RenderQueue q;
        const std::string error = fileErrorOf([&] { q.loadFromFile(path, 0); });
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        EXPECT_EQ(q.size(), c.items_kept);
        // The file path is stored only once the whole load has succeeded, even if some items were
        // kept.
        EXPECT_EQ(q.getFilePath(), "");
    }
    // A file that does not exist gives an exception too, not an empty queue.
    RenderQueue q;
    EXPECT_EQ(fileErrorOf([&] { q.loadFromFile(dir.file("absent.vrq"), 0); })
                  .rfind("Exception: Failed to open", 0),
              0u);
}
