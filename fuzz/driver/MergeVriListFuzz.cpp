// The list file of "--merge_vri" from any source, through the command runner: every input must
// end in status 0 or 1, never in a crash, and a failed merge leaves no temporary file behind.

#include "driver/CommandRunner.h"

#include "driver/ProgramArguments.h"
#include "foundation/BlockingQueue.h"
#include "foundation/FileUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "fuzz/driver/FuzzScratchDir.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const FuzzScratchDir& fuzzDirectory()
{
    static const FuzzScratchDir d("txt");
    return d;
}

class DroppingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzScratchDir& d = fuzzDirectory();
    d.writeInput(data, size);
    const std::string output = d.dir + "/merged.vri";
    const ArgumentParser args =
        parseProgramArguments({"vestra", "--merge_vri", d.input, output});
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    DroppingSink sink;
    const int status = runCommand(args, d.dir, d.dir, nullptr, nullptr, &queue, &sink, nullptr);
    if (status != 0 && status != 1)
        abort();
    if (FileUtils::fileExists(output + "_temp"))
        abort();
    if (FileUtils::fileExists(output))
        FileUtils::deleteFile(output);
    return 0;
}
