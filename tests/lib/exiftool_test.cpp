// The EXIF reader against files written by an independent tool: a JPEG made here
// is tagged by exiftool (date, camera, exposure and GPS tags, in both byte orders),
// then the reader's record is compared with exiftool's own reading of the file.
#include "libvaelstor/gallery/exifjsoninfo.h"
#include "libvaelstor/gallery/exifreader.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a program with an argument vector (no shell) and returns its standard output.
int run(const std::vector<std::string> &args, std::string &output)
{
    // Compares ExifReader and exifToJsonInfo with exiftool, which must be on the PATH. run forks
    // and execs a program without a shell and collects its standard output through a pipe;
    // readFile loads a file whole. The fixture saves a 96×64 JPEG with Qt in a temporary
    // directory. Each test, run once per byte order, tags that file with one exiftool call and
    // reads the tags back as JSON with a second call. It then checks the reader's record field by
    // field against that output.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    // In the child, standard output becomes the pipe's write end. Both original descriptors are
    // closed so the parent sees end of file once the child exits.
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execvp looks the program up on the PATH. If it fails, _exit returns 127 without running
        // exit handlers or flushing stdio buffers copied from the parent.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, or read would never return 0.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit status, or -1 when it did not exit normally, for example when killed by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ExiftoolFiles : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("photo.jpg").toStdString();
        // Channel values stay within 0 to 255: x*2 reaches 190 and y*3 reaches 189.
        QImage image(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
        ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG", 90));
    }

    QTemporaryDir dir;
    std::string path;
};

TEST_P(ExiftoolFiles, readerAgreesWithExiftool)
{
    std::string ignored;
    // A '#' suffix writes the numeric value instead of a printed form; -overwrite_original leaves
    // no backup copy beside the file.
    ASSERT_EQ(run({"exiftool", "-q", "-overwrite_original", std::string("-ExifByteOrder=") + GetParam(),
                   "-EXIF:Make=Acme Optics", "-EXIF:Model=Field Camera 7", "-ModifyDate=2022:03:04 05:06:07",
                   "-DateTimeOriginal=2022:03:04 05:06:01", "-EXIF:Orientation#=6", "-ExposureTime=1/250",
                   "-FNumber=2.8", "-ISO=400", "-FocalLength=4.15", "-EXIF:Flash#=1", "-ExifImageWidth=96",
                   "-ExifImageHeight=64", "-GPSLatitude=31.2345", "-GPSLatitudeRef=S", "-GPSLongitude=121.5",
                   "-GPSLongitudeRef=E", "-GPSAltitude=12.5", "-GPSAltitudeRef#=1", path},
                  ignored),
              0);

    std::string text;
    // -j prints a JSON array with one object per file, and -n prints numbers instead of printed
    // forms.
    ASSERT_EQ(run({"exiftool", "-j", "-n", "-ExifByteOrder", "-Make", "-Model", "-ModifyDate", "-DateTimeOriginal",
                   "-Orientation", "-ExposureTime", "-FNumber", "-ISO", "-FocalLength", "-Flash", "-ExifImageWidth",
                   "-ExifImageHeight", "-GPSLatitude", "-GPSLongitude", "-GPSAltitude", "-GPSAltitudeRef", path},
                  text),
              0);
    const nlohmann::json tool = nlohmann::json::parse(text).at(0);
    const std::string file = readFile(path);

    Vaelstor::ExifReader reader;
    ASSERT_EQ(reader.parse(file), 0);
    EXPECT_EQ(reader.byteOrderIntel, tool.at("ExifByteOrder") == "II");
    // c_str() cuts the reader's string at its NUL before comparing.
    EXPECT_EQ(reader.make.c_str(), tool.at("Make").get<std::string>());
    EXPECT_EQ(reader.model.c_str(), tool.at("Model").get<std::string>());
    EXPECT_EQ(reader.dateTime.c_str(), tool.at("ModifyDate").get<std::string>());
    EXPECT_EQ(reader.dateTimeOriginal.c_str(), tool.at("DateTimeOriginal").get<std::string>());
    EXPECT_EQ(reader.orientation, tool.at("Orientation").get<int>());
    EXPECT_DOUBLE_EQ(reader.exposureTime, tool.at("ExposureTime").get<double>());
    EXPECT_DOUBLE_EQ(reader.fNumber, tool.at("FNumber").get<double>());
    EXPECT_EQ(reader.isoSpeedRatings, tool.at("ISO").get<int>());
    EXPECT_DOUBLE_EQ(reader.focalLength, tool.at("FocalLength").get<double>());
    EXPECT_EQ(reader.flash, tool.at("Flash").get<int>() != 0);
    EXPECT_EQ(reader.imageWidth, tool.at("ExifImageWidth").get<unsigned>());
    EXPECT_EQ(reader.imageHeight, tool.at("ExifImageHeight").get<unsigned>());
    // exiftool prints coordinates rounded to about eight decimals.
    EXPECT_NEAR(reader.latitude, tool.at("GPSLatitude").get<double>(), 1e-7);
    EXPECT_NEAR(reader.longitude, tool.at("GPSLongitude").get<double>(), 1e-7);
    // With -n exiftool already signs the altitude by its reference.
    EXPECT_NEAR(reader.altitude, tool.at("GPSAltitude").get<double>(), 1e-9);
    // Reference 1 marks below sea level, so 12.5 must come back negative.
    EXPECT_LT(reader.altitude, 0);
    EXPECT_EQ(reader.altitudeRef, tool.at("GPSAltitudeRef").get<int>());

    const auto info = Vaelstor::exifToJsonInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->make, "Acme Optics");
    EXPECT_EQ(*info->dateTime, "2022:03:04 05:06:07");
    EXPECT_EQ(*info->focalLength, "4150/1000");
    EXPECT_EQ(*info->exposureTime, "0.004000");
    EXPECT_EQ(*info->FNumber, "2.80");
    EXPECT_EQ(*info->GPSLatitudeRef, "S");
    EXPECT_EQ(*info->GPSLongitudeRef, "E");
    EXPECT_EQ(*info->GPSAltitudeRef, 1);
}

TEST_P(ExiftoolFiles, untaggedJpegHasNoExifAndStrippedOneGetsDefaults)
{
    // Qt's writer adds no EXIF block of its own.
    Vaelstor::ExifReader reader;
    EXPECT_EQ(reader.parse(readFile(path)), 1983);

    std::string ignored;
    // Writing only Software gives an EXIF block without the GPS, Make or other tags read above.
    ASSERT_EQ(run({"exiftool", "-q", "-overwrite_original", std::string("-ExifByteOrder=") + GetParam(),
                   "-Software=none", path},
                  ignored),
              0);
    const auto info = Vaelstor::exifToJsonInfo(readFile(path));
    ASSERT_TRUE(info);
    // The GPS defaults appear although the file has no GPS entries.
    EXPECT_EQ(*info->GPSLatitude, "0/1,0/1,0/10000");
    EXPECT_EQ(*info->GPSLatitudeRef, "S");
    EXPECT_EQ(*info->GPSLongitudeRef, "W");
    EXPECT_FALSE(info->make);
}

// Each test runs once per byte order, passed to exiftool as -ExifByteOrder.
INSTANTIATE_TEST_SUITE_P(ByteOrder, ExiftoolFiles, ::testing::Values("II", "MM"));

} // namespace
