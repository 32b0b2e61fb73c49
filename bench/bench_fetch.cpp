// The floor of the harvest's own work: the same thumbnail addresses fetched one after
// another over one kept-alive libcurl connection, each decoded with libjpeg-turbo into
// memory. Prints one line of JSON; exits 1 when any picture failed.
//
//   lumora_bench_fetch --port P --count N
#include <curl/curl.h>
#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct TJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<std::vector<unsigned char> *>(user);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

// Decodes into pixels; the byte count, or -1 on a broken file.
long decode(const std::vector<unsigned char> &file, std::vector<unsigned char> &pixels)
{
    jpeg_decompress_struct cinfo;
    TJpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError *>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return long(pixels.size());
}

} // namespace

int main(int argc, char *argv[])
{
    int port = 0;
    int count = 999;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::atoi(argv[i + 1]);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *curl = curl_easy_init();
    std::vector<unsigned char> body;
    std::vector<unsigned char> pixels;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    int ok = 0;
    long long pixelBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
        const std::string url = "http://im0.localhost:" + std::to_string(port) + "/i?id=" + std::to_string(n);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK)
            continue;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            continue;
        const long bytes = decode(body, pixels);
        if (bytes < 0)
            continue;
        pixelBytes += bytes;
        ++ok;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    std::printf("{\"wall_s\": %.6f, \"pictures\": %d, \"pixel_bytes\": %lld, \"complete\": %s}\n", wall, ok, pixelBytes,
                ok == count ? "true" : "false");
    return ok == count ? 0 : 1;
}
