/*
 * Fills two form panels with text about a point of the image: one with the pixel's position and
 * its display and film colours, the other with ray details passed in as text. Each update deletes
 * the panel's old layout and builds a new one, so rows do not pile up. The caller supplies the
 * film colour, while the display colour is read here from the 8-bit buffer under its mutex.
 */
#include "qt/controls/InfoDisplay.h"

#include "api/host/Lock.h"
#include "foundation/StringUtils.h"
#include "host/UInt8Buffer.h"
#include "qt/shell/QtUtils.h"

#include <QColor>
#include <QFormLayout>
#include <QLabel>
#include <QPixmap>

#include <cmath>

namespace
{

// Made without a parent: the form layout that receives the label gives it to the panel's widget,
// which then owns it.
QLabel* selectableLabel(const std::string& text)
{
    QLabel* label = new QLabel(QtUtils::toQString(text));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// x as an int, truncated towards zero; values beyond the int range (and NaN) fall outside
// every buffer.
int truncatedPixel(double x)
{
    // For example, 12.9 gives 12, while 3e9 gives -1, which the bounds test in updatePixelInfo
    // turns away.
    if (!(std::fabs(x) < 2e9))
        return -1;
    return int(std::trunc(x));
}

} // namespace

InfoDisplay::InfoDisplay(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
}

InfoDisplay::~InfoDisplay() = default;

void InfoDisplay::updatePixelInfo(const Vestra::Reference<Vestra::UInt8Buffer>& buffer, const double colour[3],
                                  double x, double y, float alpha)
{
    // 1.
    QtUtils::deleteLayout(imageInfoWidget);
    // The old layout has to be gone first, because Qt does not install a second layout on a widget
    // that still has one.
    imageInfoLayout = new QFormLayout(imageInfoWidget);
    // 2.
    const int px = truncatedPixel(x);
    const int py = truncatedPixel(y);
    imageInfoLayout->addRow(QStringLiteral("Pixel position:"),
                            selectableLabel("x=" + StringUtils::toString(int32_t(px)) +
                                            ", y=" + StringUtils::toString(int32_t(py))));
    const std::string hdr = "r=" + StringUtils::floatToString(float(colour[0])) +
                            ", g=" + StringUtils::floatToString(float(colour[1])) +
                            ", b=" + StringUtils::floatToString(float(colour[2])) +
                            ", a=" + StringUtils::floatToString(alpha);
    // 3.
    if (buffer.isNull())
    {
        imageInfoLayout->addRow(QStringLiteral("HDR pixel colour:"), selectableLabel(hdr));
        return;
    }
    // 4. The display buffer carries 1 to 4 bytes a pixel; missing ones read as grey and opaque.
    bool inside = false;
    uint8_t p[4] = {0, 0, 0, 255};
    {
        // The bytes are copied into p under the lock, and the labels are built after its release.
        Vestra::Lock lock(buffer->mutex);
        const uint64_t channels = buffer->getNumChannels();
        // The signs are tested before the casts to unsigned, where -1 would turn into a huge
        // number.
        inside = px >= 0 && py >= 0 && uint64_t(px) < buffer->getWidth() && uint64_t(py) < buffer->getHeight() &&
                 buffer->bitmap && channels >= 1 && channels <= 4;
        if (inside)
        {
            const uint8_t* q = buffer->getPixel(uint64_t(px), uint64_t(py));
            if (channels <= 2)
                p[0] = p[1] = p[2] = q[0];
            else
                for (uint64_t c = 0; c < 3; ++c)
                    p[c] = q[c];
            // Alpha is the last channel, index 1 of two or 3 of four; with one or three channels
            // p[3] keeps 255.
            if (channels == 2 || channels == 4)
                p[3] = q[channels - 1];
        }
    }
    if (inside)
    {
        imageInfoLayout->addRow(QStringLiteral("LDR pixel colour:"),
                                selectableLabel("r=" + StringUtils::toString(int32_t(p[0])) +
                                                ", g=" + StringUtils::toString(int32_t(p[1])) +
                                                ", b=" + StringUtils::toString(int32_t(p[2])) +
                                                ", a=" + StringUtils::toString(int32_t(p[3]))));
        imageInfoLayout->addRow(QStringLiteral("HDR pixel colour:"), selectableLabel(hdr));
        QPixmap swatch(32, 32);
        swatch.fill(QColor(p[0], p[1], p[2], p[3]));
        QLabel* patch = new QLabel();
        patch->setPixmap(swatch);
        imageInfoLayout->addRow(patch);
        return;
    }
    // 5.
    imageInfoLayout->addRow(QStringLiteral("LDR pixel colour:"), new QLabel());
    // Outside the buffer both rows stay, with empty values.
    imageInfoLayout->addRow(QStringLiteral("HDR pixel colour:"), new QLabel());
}

void InfoDisplay::setRayInfo(const std::string& text)
{
    // 1.
    QtUtils::deleteLayout(rayInfoWidget);
    rayInfoLayout = new QFormLayout(rayInfoWidget);
    // 2, 3.
    for (const std::string& line : StringUtils::split(text, '\n'))
    {
        const size_t colon = line.find(':');
        // Lines without a colon are dropped. Others split at the first one: "time: 12:30" gives
        // the label "time:" and the value " 12:30".
        if (colon == std::string::npos)
            continue;
        rayInfoLayout->addRow(QtUtils::toQString(line.substr(0, colon + 1)),
                              new QLabel(QtUtils::toQString(line.substr(colon + 1))));
    }
}
