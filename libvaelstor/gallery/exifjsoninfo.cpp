#include "libvaelstor/gallery/exifjsoninfo.h"

#include "libvaelstor/gallery/exifreader.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace Vaelstor {

namespace {

// A number in the general notation with six significant digits and no trailing
// zeros, whatever the global locale: 4150 stays "4150", 10^6 becomes "1e+06".
std::string general(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Fixed notation with the given decimals; the classic locale keeps the decimal
// point a "." even in a program that switched the C locale to the user's.
std::string fixed(int decimals, double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

// Readers of the record use the text before the first NUL.
std::string beforeNul(const std::string &text)
{
    return text.substr(0, text.find('\0'));
}

std::string geoText(const ExifReader::GeoComponents &geo)
{
    return general(geo.degrees) + "/1," + general(geo.minutes) + "/1," + general(geo.seconds * 10000) + "/10000";
}

} // namespace

std::optional<ExifJsonInfo> exifToJsonInfo(const std::string &file)
{
    ExifReader reader;
    if (reader.parse(file) != ExifReader::ExifSuccess)
        return std::nullopt;

    ExifJsonInfo info;
    if (!reader.model.empty())
        info.model = beforeNul(reader.model);
    if (!reader.make.empty())
        info.make = beforeNul(reader.make);
    if (!reader.dateTime.empty())
        info.dateTime = beforeNul(reader.dateTime);
    if (reader.imageHeight != 0)
        info.imageLength = reader.imageHeight;
    if (reader.imageWidth != 0)
        info.imageWidth = reader.imageWidth;
    // The remaining fields are always sent, with zero defaults for photos lacking the tags.
    info.orientation = reader.orientation;
    info.focalLength = general(reader.focalLength * 1000) + "/1000";
    info.flash = reader.flash ? 1 : 0;
    info.exposureTime = fixed(6, reader.exposureTime);
    info.ISOSpeedRatings = std::to_string(reader.isoSpeedRatings);
    info.GPSLongitude = geoText(reader.lonComponents);
    info.GPSLongitudeRef = reader.longitude > 0 ? "E" : "W";
    info.GPSLatitude = geoText(reader.latComponents);
    info.GPSLatitudeRef = reader.latitude > 0 ? "N" : "S";
    info.GPSAltitudeRef = reader.altitudeRef;
    info.FNumber = fixed(2, reader.fNumber);
    return info;
}

} // namespace Vaelstor
