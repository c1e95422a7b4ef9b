// Streamed video against real peers: nginx on 127.0.0.1 serves an HLS stream (a master
// playlist and two variants) and a DASH manifest that ffmpeg makes here from a test pattern,
// the variants behind a Referer check (valid_referers) and a session cookie. The stream is
// saved by ffmpeg through the same Transfer interface as every download, and by the
// scheduler as the window drives it.

#include "downloads/curl_multi.h"
#include "downloads/scheduler.h"
#include "downloads/stream_transfer.h"
#include "downloads/save_name.h"
#include "downloads/task_list.h"
#include "downloads/transfer.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "downloads/transfer_reasons.h"

#include "test_files.h"
#include "test_http_server.h"
#include "test_peers.h"

#include <memory>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::test;

namespace {

bool run(const QString &program, const QStringList &args, const QString &folder, QByteArray *output = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QByteArray out = p.readAll();
    if (output)
        *output = out;
    if (!ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), out.constData());
    return ok;
}

// Width and height of a file's first video stream, as ffprobe reads them: "320,240".
QByteArray videoSize(const QString &path)
{
    QByteArray out;
    run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", path},
        QDir::tempPath(), &out);
    return out.trimmed();
}

const RequestHeaders kCaptured = RequestHeaders::captured("http://page.test/watch", "session=s3cret; theme=dark",
                                                          "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0");

struct Outcome {
    TransferResult result;
    int finishedCount = 0;
    qint64 expected = -1;
    qint64 progress = -1;
};

class Host : public SchedulerHost {
public:
    Resume askResume(const QString &) override { return Resume::No; }
    QString askFtpPassword(const QString &) override { return {}; }
    void inform(const QString &text) override { informed << text; }
    void log(const QString &line) override { lines << line; }
    void showGauge(bool) override {}
    void setGaugeMaximum(qint64 maximum) override { gaugeMaximum = maximum; }
    void setGaugeValue(qint64 value) override { gaugeValue = value; }
    void taskDone(int) override {}
    void taskFailed(int) override {}
    QStringList informed, lines;
    qint64 gaugeMaximum = -1, gaugeValue = -1;
};

} // namespace

class TestStreamed : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void streamAddresses_data();
    void streamAddresses();
    void streams_data();
    void streams();
    void cancelLeavesNothing();
    void ownFailures_data();
    void ownFailures();
    void schedulerSavesAStream();
    void tlsPeers_data();
    void tlsPeers();
    void originFormOnly();
    void refusedBeforeFfmpeg_data();
    void refusedBeforeFfmpeg();

private:
    Outcome fetch(const TransferRequest &request, const std::function<void(Transfer &)> &hook = {});
    QStringList saved() const { return QDir(m_save->path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_root;
    std::unique_ptr<QTemporaryDir> m_save;
    std::unique_ptr<CurlMulti> m_multi;
    Peer m_nginx;
    QString m_base;
    quint16 m_port = 0;
    QString m_trusted, m_selfSigned; // https://127.0.0.1:port of a server the test trusts, and of one it does not
};

void TestStreamed::initTestCase()
{
    QVERIFY(m_root.isValid());
    openToServerWorkers(m_root.path());
    const QString root = m_root.path();
    for (const char *folder : {"www/hls", "www/slow", "www/dash", "www/mixed", "logs", "tmp", "tls"})
        QVERIFY(QDir(root).mkpath(QString::fromLatin1(folder)));
    const QStringList pattern{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
    // HLS: three seconds, a master playlist naming the small variant first, one-second segments.
    QVERIFY(run("ffmpeg",
                pattern + QStringList{"-t", "3", "-filter_complex", "[0:v]split=2[big][v];[v]scale=160:120[small]",
                                      "-map", "[small]", "-map", "[big]", "-map", "1:a", "-map", "1:a", "-c:v", "libx264",
                                      "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:v:0", "100k", "-b:v:1", "400k",
                                      "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-master_pl_name",
                                      "master.m3u8", "-var_stream_map", "v:0,a:0 v:1,a:1", "-hls_segment_filename",
                                      "v%v/seg%03d.ts", "v%v/index.m3u8"},
                root + "/www/hls"));
    // Twenty seconds for the slow server, whose rate makes a run last long enough to cancel.
    QVERIFY(run("ffmpeg",
                pattern + QStringList{"-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                                      "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "index.m3u8"},
                root + "/www/slow"));
    // DASH with WebM segments (VP8 and Vorbis): codecs MP4 does not take as they are.
    QVERIFY(run("ffmpeg",
                {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                 "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-map", "0:v", "-map", "1:a", "-c:v", "libvpx",
                 "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-g", "25", "-c:a", "libvorbis", "-f", "dash",
                 "-dash_segment_type", "webm", "-seg_duration", "1", "manifest.mpd"},
                root + "/www/dash"));

    const QList<quint16> ports = freePorts(3);
    m_port = ports[0];
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    m_trusted = QStringLiteral("https://127.0.0.1:%1").arg(ports[1]);
    m_selfSigned = QStringLiteral("https://127.0.0.1:%1").arg(ports[2]);
    // Two self-signed certificates for 127.0.0.1: the first trusted as a user would trust a
    // CA (through the environment, as for every other download), the second not.
    for (const char *name : {"trusted", "self"})
        QVERIFY(run("openssl",
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     QString::fromLatin1(name) + ".key", "-out", QString::fromLatin1(name) + ".pem", "-days", "7", "-subj",
                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                     "basicConstraints=critical,CA:TRUE"},
                    root + "/tls"));
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(root + "/tls/trusted.pem"));
    // A playlist on the trusted server whose segments are on the other.
    QByteArray mixed = readFile(root + "/www/slow/index.m3u8");
    mixed.replace("index", (m_selfSigned + "/slow/index").toLatin1());
    writeFile(root + "/www/mixed/index.m3u8", mixed);
    // The master playlist once more, its variants named on another host: localhost.
    QByteArray elsewhere = readFile(root + "/www/hls/master.m3u8");
    elsewhere.replace("v0/", QStringLiteral("http://localhost:%1/hls/v0/").arg(m_port).toLatin1());
    elsewhere.replace("v1/", QStringLiteral("http://localhost:%1/hls/v1/").arg(m_port).toLatin1());
    writeFile(root + "/www/hls/elsewhere.m3u8", elsewhere);

    const QString conf = QStringLiteral("daemon off;\n"
                                        "%1"
                                        "worker_processes 1;\n"
                                        "pid %2/logs/nginx.pid;\n"
                                        "error_log %2/logs/error.log;\n"
                                        "events { worker_connections 64; }\n"
                                        "http {\n"
                                        "  access_log %2/logs/access.log;\n"
                                        "  client_body_temp_path %2/tmp/body;\n"
                                        "  proxy_temp_path %2/tmp/proxy;\n"
                                        "  fastcgi_temp_path %2/tmp/fastcgi;\n"
                                        "  uwsgi_temp_path %2/tmp/uwsgi;\n"
                                        "  scgi_temp_path %2/tmp/scgi;\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%3;\n"
                                        "    root %2/www;\n"
                                        // The variants and their segments want the page's
                                        // Referer and the session's cookie.
                                        "    location /hls/v {\n"
                                        "      valid_referers page.test/watch;\n"
                                        "      if ($invalid_referer) { return 403; }\n"
                                        "      if ($cookie_session != \"s3cret\") { return 403; }\n"
                                        "    }\n"
                                        "    location /slow/ { limit_rate 16k; }\n"
                                        "  }\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%4 ssl;\n"
                                        "    ssl_certificate %2/tls/trusted.pem;\n"
                                        "    ssl_certificate_key %2/tls/trusted.key;\n"
                                        "    root %2/www;\n"
                                        "  }\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%5 ssl;\n"
                                        "    ssl_certificate %2/tls/self.pem;\n"
                                        "    ssl_certificate_key %2/tls/self.key;\n"
                                        "    root %2/www;\n"
                                        "  }\n"
                                        "}\n")
                             .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), root)
                             .arg(m_port)
                             .arg(ports[1])
                             .arg(ports[2]);
    writeFile(root + "/nginx.conf", conf.toUtf8());
    QVERIFY(m_nginx.start("nginx", {"-c", root + "/nginx.conf", "-p", root, "-e", root + "/logs/error.log"}, m_port));
    m_multi = std::make_unique<CurlMulti>();
}

void TestStreamed::cleanupTestCase()
{
    m_multi.reset();
    m_nginx.stop();
}

void TestStreamed::init()
{
    m_save = std::make_unique<QTemporaryDir>();
    QVERIFY(m_save->isValid());
}

Outcome TestStreamed::fetch(const TransferRequest &request, const std::function<void(Transfer &)> &hook)
{
    Outcome o;
    std::unique_ptr<Transfer> transfer(MakeTransfer(*m_multi, request));
    QEventLoop loop;
    connect(transfer.get(), &Transfer::begun, &loop, [&o](qint64 expected) { o.expected = expected; });
    connect(transfer.get(), &Transfer::progress, &loop, [&o](qint64 at) { o.progress = at; });
    connect(transfer.get(), &Transfer::finished, &loop, [&](const TransferResult &result) {
        o.result = result;
        ++o.finishedCount;
        loop.quit();
    });
    if (hook)
        hook(*transfer);
    transfer->start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
    return o;
}

void TestStreamed::streamAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("savedAs"); // for the save path /d/ + the address's file name
    QTest::newRow("HLS") << "http://h/v/master.m3u8" << true << "/d/master.mp4";
    QTest::newRow("DASH, capitals") << "https://h/v/Manifest.MPD" << true << "/d/Manifest.mp4";
    QTest::newRow("with a query") << "http://h/v/index.m3u8?token=a.b" << true << "/d/index.mp4";
    QTest::newRow("with a fragment") << "http://h/v/index.mpd#t=3" << true << "/d/index.mp4";
    QTest::newRow("the extension only in the query") << "http://h/get?f=a.m3u8" << false << "/d/get.mp4";
    QTest::newRow("a video file") << "http://h/v/clip.mp4" << false << "/d/clip.mp4.mp4";
    QTest::newRow("no name before the extension") << "http://h/.m3u8" << true << "/d/stream.mp4";
}

void TestStreamed::streamAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, stream);
    QFETCH(QString, savedAs);
    QCOMPARE(IsStreamAddress(address), stream);
    QCOMPARE(StreamSavePath("/d/" + SaveFileName(address), ".mp4"), savedAs);
}

void TestStreamed::streams_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("captured"); // with the captured headers
    QTest::addColumn<QString>("file");  // saved as; empty: it fails
    QTest::addColumn<QString>("reason"); // part of ffmpeg's words, which follow kStreamFailed
    QTest::addColumn<QByteArray>("size"); // of the video saved
    QTest::newRow("HLS with the captured headers: the best variant, into .mp4")
        << "/hls/master.m3u8" << true << "master.mp4" << QString() << QByteArray("320,240");
    QTest::newRow("HLS without them: refused") << "/hls/master.m3u8" << false << QString() << "403 Forbidden" << QByteArray();
    QTest::newRow("the cookie does not go to another host") << "/hls/elsewhere.m3u8" << true << QString() << "403 Forbidden"
                                                            << QByteArray();
    QTest::newRow("DASH in WebM: into .mkv") << "/dash/manifest.mpd" << false << "manifest.mkv" << QString()
                                            << QByteArray("160,120");
    QTest::newRow("no such playlist: ffmpeg's own error") << "/hls/none.m3u8" << true << QString() << "404 Not Found"
                                                          << QByteArray();
}

void TestStreamed::streams()
{
    QFETCH(QString, path);
    QFETCH(bool, captured);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(QByteArray, size);
    TransferRequest request{m_base + path, m_save->filePath(SaveFileName(path)), false, {}};
    if (captured)
        request.headers = kCaptured;
    const Outcome o = fetch(request);
    QCOMPARE(o.finishedCount, 1);
    if (file.isEmpty()) {
        QVERIFY(!o.result.done);
        QVERIFY2(o.result.reason.startsWith(kStreamFailed) && o.result.reason.contains(reason), qPrintable(o.result.reason));
        QCOMPARE(saved(), QStringList()); // nothing under the final name, no temporary file
        return;
    }
    QVERIFY2(o.result.done, qPrintable(o.result.reason));
    QCOMPARE(o.result.savedAs, m_save->filePath(file));
    QCOMPARE(saved(), QStringList{file});
    QCOMPARE(o.result.fileSize, QFileInfo(m_save->filePath(file)).size());
    QCOMPARE(videoSize(m_save->filePath(file)), size);
    // The gauge's scale is the running time ffmpeg reported, and the copy reached its end.
    QVERIFY2(o.expected >= 2900000 && o.expected <= 3100000, qPrintable(QString::number(o.expected)));
    QVERIFY2(o.progress >= 2500000, qPrintable(QString::number(o.progress)));
}

// Cancelled, ffmpeg ends on SIGINT and nothing is left behind.
void TestStreamed::cancelLeavesNothing()
{
    QElapsedTimer clock;
    clock.start();
    bool running = false;
    const Outcome o = fetch({m_base + "/slow/index.m3u8", m_save->filePath("index.m3u8"), false, {}}, [&](Transfer &t) {
        connect(&t, &Transfer::progress, &t, [&running, &t](qint64) {
            running = true; // ffmpeg is copying: its output file exists
            t.cancel();
            t.cancel();
        });
    });
    QVERIFY(running);
    QCOMPARE(o.finishedCount, 1);
    QCOMPARE(o.result.reason, kTransferCancelled);
    QCOMPARE(saved(), QStringList());
    QVERIFY2(clock.elapsed() < 10000, "ffmpeg did not end on SIGINT"); // not the kill after 10 s
}

// Failures before ffmpeg has said anything: the save file, and ffmpeg itself. The reason is
// the program's own, with the system's where there is one, and nothing is left behind.
void TestStreamed::ownFailures_data()
{
    QTest::addColumn<QString>("savePath"); // below the save folder; %1: the save folder
    QTest::addColumn<QString>("ffmpeg");   // QUORREL_FFMPEG; empty: ffmpeg
    QTest::addColumn<QString>("reason");   // how the reason begins; %1: the save folder
    QTest::newRow("no file name") << QString() << QString() << kSaveFileUnopenable.arg(QString(), kNoFileName);
    QTest::newRow("a folder") << "%1/folder" << QString() << kSaveFileUnopenable.arg("%1/folder", kIsAFolder);
    QTest::newRow("a folder that cannot be made") << "%1/file/sub/v.m3u8" << QString()
                                                  << kFolderUnmakeable.arg("%1/file/sub", QString());
    QTest::newRow("no ffmpeg") << "%1/v.m3u8" << "%1/no-ffmpeg" << kProgramUnstartable.arg("%1/no-ffmpeg", QString());
    QTest::newRow("ffmpeg ends without a word") << "%1/v.m3u8" << "false" << kProgramFailed.arg("false").arg(1);
}

void TestStreamed::ownFailures()
{
    QFETCH(QString, savePath);
    QFETCH(QString, ffmpeg);
    QFETCH(QString, reason);
    const QString folder = m_save->path();
    const auto place = [&folder](QString text) { return text.contains("%1") ? text.arg(folder) : text; };
    writeFile(m_save->filePath("file"), "a file, where a folder would have to be");
    QVERIFY(QDir(folder).mkdir("folder"));
    if (!ffmpeg.isEmpty())
        qputenv("QUORREL_FFMPEG", place(ffmpeg).toLocal8Bit());
    const Outcome o = fetch({m_base + "/hls/master.m3u8", place(savePath), false, {}});
    qunsetenv("QUORREL_FFMPEG");
    QCOMPARE(o.finishedCount, 1);
    QVERIFY(!o.result.done);
    QVERIFY2(o.result.reason.startsWith(place(reason)), qPrintable(o.result.reason));
    QCOMPARE(saved(), QStringList{"file"});
}

// The scheduler takes a stream task as any other: the transfer chosen by its address, the
// gauge scaled by the running time, the log naming the file saved.
void TestStreamed::schedulerSavesAStream()
{
    TaskList tasks;
    Host host;
    DownloadScheduler scheduler(tasks, host);
    tasks.AddTask(m_base + "/hls/master.m3u8", "master.m3u8", m_save->path(), kCaptured);
    QSignalSpy ended(&scheduler, &DownloadScheduler::taskEnded);
    scheduler.TimexzwjTimer();
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.at(0).at(1).toBool(), true);
    QCOMPARE(tasks.task(0).state, TaskState::Done);
    QVERIFY2(host.gaugeMaximum >= 2900000 && host.gaugeMaximum <= 3100000, qPrintable(QString::number(host.gaugeMaximum)));
    QCOMPARE(host.lines.value(0), kDownloadFinished + " " + m_save->filePath("master.mp4"));
    QCOMPARE(saved(), QStringList{"master.mp4"});
}

// Every TLS peer of a stream is checked as every other download's: the playlist's server, and
// the servers of its segments. A peer that fails leaves nothing under the final name.
void TestStreamed::tlsPeers_data()
{
    QTest::addColumn<QString>("base"); // m_trusted or m_selfSigned
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file"); // saved as; empty: refused
    QTest::newRow("a trusted server") << "trusted" << "/slow/index.m3u8" << "index.mp4";
    QTest::newRow("a self-signed server") << "self" << "/slow/index.m3u8" << QString();
    QTest::newRow("segments on a self-signed server") << "trusted" << "/mixed/index.m3u8" << QString();
}

void TestStreamed::tlsPeers()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, file);
    const QString address = (base == "trusted" ? m_trusted : m_selfSigned) + path;
    // The first of the slow stream's segments copied is enough: its peer was taken.
    const Outcome o = fetch({address, m_save->filePath(SaveFileName(address)), false, {}}, [](Transfer &t) {
        connect(&t, &Transfer::progress, &t, [&t](qint64 at) {
            if (at > 0)
                t.cancel();
        });
    });
    QCOMPARE(o.finishedCount, 1);
    if (file.isEmpty()) {
        QVERIFY(!o.result.done);
        QVERIFY2(o.result.reason.startsWith(QStringLiteral("服务器的证书未通过验证：127.0.0.1 端口 ")), qPrintable(o.result.reason));
        QCOMPARE(saved(), QStringList());
    } else {
        QVERIFY2(o.progress > 0, qPrintable(o.result.reason));
        QCOMPARE(o.result.reason, kTransferCancelled);
    }
}

// ffmpeg's requests reach the server as a browser's do, with the path alone: a server that
// takes no absolute address in a request line (as many small servers do) serves the stream.
void TestStreamed::originFormOnly()
{
    const QString www = m_root.filePath("www");
    QStringList targets;
    quorrel::test::HttpServer server([&](const QByteArray &request) {
        const QByteArray target = request.mid(4, request.indexOf(' ', 4) - 4);
        targets << QString::fromLatin1(target);
        if (!target.startsWith("/slow/") || target.contains(".."))
            return quorrel::test::HttpServer::reply("400 Bad Request", "not an origin-form target");
        return quorrel::test::HttpServer::reply("200 OK", readFile(www + QString::fromLatin1(target)));
    });
    const Outcome o = fetch({server.url("/slow/index.m3u8"), m_save->filePath("index.m3u8"), false, {}, kCaptured});
    QVERIFY2(o.result.done, qPrintable(o.result.reason + " " + targets.join(' ')));
    QCOMPARE(saved(), QStringList{"index.mp4"});
    QCOMPARE(targets.first(), QStringLiteral("/slow/index.m3u8"));
}

// Addresses ffmpeg is never given: schemes other than http and https (ffmpeg would open a
// file, a "concat:" list...), and a login it could take only on its command line.
void TestStreamed::refusedBeforeFfmpeg_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file:") << "file:///etc/passwd.m3u8" << kNotADownloadAddress + "file:///etc/passwd.m3u8";
    QTest::newRow("concat:") << "concat:/etc/a.m3u8|/etc/b.m3u8" << kNotADownloadAddress + "concat:/etc/a.m3u8|/etc/b.m3u8";
    QTest::newRow("a plain path") << "/etc/x.m3u8" << kNotADownloadAddress + "/etc/x.m3u8";
    QTest::newRow("a login") << "http://bob:s3cret@127.0.0.1:1/v.m3u8" << kStreamWithLogin();
}

void TestStreamed::refusedBeforeFfmpeg()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    // An ffmpeg that leaves a mark if it is ever started.
    const QString fake = m_save->filePath("fake-ffmpeg");
    writeFile(fake, ("#!/bin/sh\ntouch " + m_save->filePath("ran") + "\n").toUtf8());
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QUORREL_FFMPEG", QFile::encodeName(fake));
    const Outcome o = fetch({address, m_save->filePath("v.m3u8"), false, {}});
    qunsetenv("QUORREL_FFMPEG");
    QCOMPARE(o.finishedCount, 1);
    QVERIFY(!o.result.done);
    QCOMPARE(o.result.reason, reason);
    QVERIFY(!o.result.reason.contains("s3cret"));
    QVERIFY(!QFileInfo::exists(m_save->filePath("ran")));
}

QTEST_GUILESS_MAIN(TestStreamed)
#include "test_streamed.moc"
