// Serves a fake picture-search service on loopback for the demo and the benchmark, and
// points a Lumora settings file at it. Runs until it is terminated.
//
//   lumora_fake_service [--port N] [--pages N] [--per-page N] [--settings FILE]
#include "FakeSearchService.h"

#include "platform/ProfileFile.h"
#include "search/SiteProfile.h"

#include <QCoreApplication>
#include <QSize>
#include <QTextStream>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name, const QString &def) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : def;
    };

    TFakeSearchOptions options;
    options.pages = option(QStringLiteral("--pages"), QStringLiteral("15")).toInt();
    options.perPage = option(QStringLiteral("--per-page"), QStringLiteral("20")).toInt();
    // Varied sizes between 60 x 60 and 200 x 150, a tenth of them grey.
    options.thumbSizes.clear();
    for (int i = 0; i < 37; ++i)
        options.thumbSizes.append(QSize(60 + (i * 37) % 141, 60 + (i * 53) % 91));
    for (int n = 0; n < options.pages * options.perPage; n += 10)
        options.greyThumbs.append(n + 7);

    TFakeSearchService service;
    if (!service.start(quint16(option(QStringLiteral("--port"), QStringLiteral("0")).toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    service.setOptions(options);

    const QString settings = option(QStringLiteral("--settings"), QString());
    if (!settings.isEmpty()) {
        const TSiteHosts hosts = service.siteHosts();
        TIniFile ini(settings);
        const QString section = QStringLiteral("Sites");
        ini.writeString(section, QStringLiteral("YandexHost"), hosts.yandexHost);
        ini.writeString(section, QStringLiteral("GoogleHost"), hosts.googleHost);
        ini.writeString(section, QStringLiteral("AportHost"), hosts.aportHost);
        ini.writeString(section, QStringLiteral("YandexThumbs"), hosts.yandexThumbs);
        ini.writeString(section, QStringLiteral("GoogleThumbs"), hosts.googleThumbs);
    }
    QTextStream(stdout) << "port " << service.port() << Qt::endl;

    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
