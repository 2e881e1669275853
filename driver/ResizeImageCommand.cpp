/*
 * Decodes one image, resizes it to a given width, converts it to 8-bit display values and encodes
 * it by the target's extension. Each step works on the result of the one before, from the decoded
 * map through float images to a bitmap. Unusable sizes are refused before the target image is
 * allocated, and the failures handled here print a message and return 1.
 */
#include "driver/ResizeImageCommand.h"

#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"
#include "graphics/JPEGEncoder.h"
#include "graphics/PNGEncoder.h"
#include "graphics/ResizeTasks.h"
#include "foundation/ConsolePrint.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <cstring>
#include <limits>

namespace
{

const float kBlur = 0.33f;
const float kRing = 0.33f;
const float kDisplayGamma = 0.45454547f; // 1 / 2.2 in single precision
const int kJPEGQuality = 95;

} // namespace

int resizeImageCommand(const std::string& resources_dir, const std::string& source_path,
                       const std::string& target_path, int32_t target_width)
{
    try
    {
        if (target_width < 1)
        {
            consolePrint("Error: the target width must be at least 1 pixel (got " +
                         StringUtils::toString(target_width) + ").");
            return 1;
        }

        const RefPtr<Map2D> map = ImFormatDecoder::decodeImage(resources_dir, source_path);
        const RefPtr<Image> source = map->toImage();
        const uint32_t w = source->width();
        const uint32_t h = source->height();
        if (w == 0 || h == 0)
        {
            consolePrint("Error: the source image '" + source_path + "' has no pixels.");
            return 1;
        }

        // The height follows the source's aspect ratio: a 4000 x 3000 source at width 1000 gives
        // 0.25 x 3000 = 750.
        const float target_height_f =
            (static_cast<float>(target_width) / static_cast<float>(w)) * static_cast<float>(h);
        // Below 1 the cast would give a height of 0, as for a 1000 x 1 source at width 500 (0.5);
        // from 2147483648 (2^31) on the value does not fit int32_t.
        if (!(target_height_f >= 1.f && target_height_f < 2147483648.f))
        {
            consolePrint("Error: a width of " + StringUtils::toString(target_width) +
                         " pixels gives the resized image no usable height.");
            return 1;
        }
        // The cast truncates: 3000 x 2000 at width 1000 gives about 666.67, so 666 rows.
        const int32_t target_height = static_cast<int32_t>(target_height_f);
        Image target(static_cast<size_t>(target_width), static_cast<size_t>(target_height));

        // Started before the task manager and read after the block has destroyed it, so its set-up
        // and shutdown count too.
        const Timer timer;
        {
            TaskManager task_manager(std::numeric_limits<size_t>::max());
            const float scale =
                static_cast<float>(target_width + 2) / static_cast<float>(w);
            resizeImageRGB(*source, target, task_manager, scale, kBlur, kRing);
        }
        consolePrint("Resize took " + timer.elapsedString());

        // HDR sources hold values above 1; clamping first keeps the gamma curve's range.
        target.clampInPlace(0.f, 1.f);
        // The clamp's lower bound matters as well: a negative value, which this filter's negative
        // lobes can produce, would become NaN under a fractional power.
        target.raiseToPower(kDisplayGamma);

        Bitmap bitmap;
        target.copyToBitmap(bitmap);

        if (StringUtils::hasExtension(target_path, "png"))
            PNGEncoder::writePlain(bitmap, target_path);
        else if (StringUtils::hasExtension(target_path, "jpg") ||
                 StringUtils::hasExtension(target_path, "jpeg"))
        {
            RefPtr<ImageMapUInt8> map8(new ImageMapUInt8(static_cast<uint32_t>(bitmap.width()),
                                                         static_cast<uint32_t>(bitmap.height()),
                                                         3));
            // The byte count is the bitmap's, so the bitmap must hold three 8-bit channels to
            // match map8.
            std::memcpy(map8->getData(), bitmap.getData(), bitmap.getDataSizeB());
            JPEGEncoder::write(map8, target_path, kJPEGQuality);
        }
        else
        {
            consolePrint("Unhandled target extension: " + StringUtils::getExtension(target_path));
            return 1;
        }
    }
    catch (const ImFormatExcep& e)
    {
        consolePrint("Error: " + e.what());
        return 1;
    }

    consolePrint("Done.");
    return 0;
}
