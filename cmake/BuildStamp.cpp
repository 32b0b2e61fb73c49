// Writes the two records the About window reads from the program's own executable:
// a VS_FIXEDFILEINFO record with the product and file version, and a resource directory
// header whose time stamp is the local time now as a DOS packed date-time.
//
// usage: BuildStamp <version-file> <resource-file> <major> <minor> <patch> <tweak>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace
{

void put32(std::vector<unsigned char> &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool write(const char *fileName, const std::vector<unsigned char> &bytes)
{
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::uint32_t dosStampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900 - 1980;
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second
    return std::uint32_t(year) << 25 | std::uint32_t(local.tm_mon + 1) << 21 | std::uint32_t(local.tm_mday) << 16 |
           std::uint32_t(local.tm_hour) << 11 | std::uint32_t(local.tm_min) << 5 | std::uint32_t(seconds / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <version-file> <resource-file> <major> <minor> <patch> <tweak>\n", argv[0]);
        return 2;
    }
    std::uint32_t part[4];
    for (int i = 0; i < 4; ++i)
        part[i] = static_cast<std::uint32_t>(std::strtoul(argv[3 + i], nullptr, 10)) & 0xFFFF;
    const std::uint32_t versionMs = part[0] << 16 | part[1];
    const std::uint32_t versionLs = part[2] << 16 | part[3];

    std::vector<unsigned char> version;
    put32(version, 0xFEEF04BD); // dwSignature
    put32(version, 0x00010000); // dwStrucVersion
    put32(version, versionMs);  // dwFileVersionMS
    put32(version, versionLs);  // dwFileVersionLS
    put32(version, versionMs);  // dwProductVersionMS
    put32(version, versionLs);  // dwProductVersionLS
    put32(version, 0x3F);       // dwFileFlagsMask
    put32(version, 0);          // dwFileFlags
    put32(version, 0);          // dwFileOS: unknown
    put32(version, 1);          // dwFileType: application
    put32(version, 0);          // dwFileSubtype
    put32(version, 0);          // dwFileDateMS
    put32(version, 0);          // dwFileDateLS

    std::vector<unsigned char> resources;
    put32(resources, 0);             // characteristics
    put32(resources, dosStampNow()); // time stamp
    put32(resources, 0);             // major and minor version
    put32(resources, 0);             // named and identifier entry counts

    if (!write(argv[1], version) || !write(argv[2], resources)) {
        std::fprintf(stderr, "BuildStamp: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
