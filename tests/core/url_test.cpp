// Hostile addresses through every decision that reads an address, all from the one parser.
#include "base/text_util.h"
#include "base/url.h"
#include "devtools/local_copy_cookies.h"
#include "devtools/local_copy_rules.h"
#include "extensions/extension_installation_rules.h"
#include "extensions/extension_manifest.h"
#include "extensions/extension_network.h"
#include "extensions/extension_runtime_rules.h"
#include "navigation/address_resolution.h"
#include "profiles/storage_editor_rules.h"
#include "tabs/favicon_rules.h"

#include <gtest/gtest.h>

namespace qv {

namespace {

    constexpr const char* kNone = "-";

    std::string orNone(const std::optional<std::string>& text) { return text ? *text : kNone; }

    std::string joined(const std::vector<std::string>& parts, const char* separator)
    {
        std::string out;
        for (const std::string& part : parts)
            out += (out.empty() ? "" : separator) + part;
        return out;
    }

    ExtensionRecord extensionOfType(const char* type)
    {
        ExtensionRecord record;
        record.manifest = { { "id", "tool" }, { "name", "Tool" }, { "type", type } };
        record.rootURL = "/ext";
        return record;
    }

    // What each reader of an address makes of one text; "-" where it refuses it.
    struct Decisions {
        std::string resolved; // normalizedAddress
        std::string probes; // decideRequest: the candidates, or what it does instead
        std::string installAddress; // websiteExtensionAddress
        std::string installName; // websiteExtensionManifest's name
        bool fetches; // extensionFetchRequest
        std::string downloadName; // extensionDownloadRequest
        bool websiteNavigates; // extensionMayNavigateTo, website extension
        bool fileNavigates; // extensionMayNavigateTo, file extension in /ext
        std::string filePath; // pathFromFileURL
        std::string iconHost; // faviconPageHost
        std::string iconFallback; // faviconFallbackAddress
        std::string iconSource; // faviconSourceFor
        std::string copyFolder; // localCopyFolderName
        std::string copyPath; // localCopyComponents
        std::string referer; // refererFor a request to another site from this page
        std::string storageOrigin; // originForStorageURL
        std::string storageKeyFile; // storageKeyFileName, the input as a key
        std::string runtimeScript; // runtimeScriptSource, the input as a relative path
    };

    Decisions decide(const std::string& input)
    {
        Decisions d;
        d.resolved = orNone(normalizedAddress(input));
        RequestDecision request = decideRequest(input, {});
        d.probes = request.kind == RequestKind::Probe ? joined(request.candidates, " ")
            : request.kind == RequestKind::Search     ? "search"
                                                      : "ignore";
        auto install = websiteExtensionAddress(input);
        d.installAddress = install ? *install : kNone;
        d.installName = websiteExtensionManifest("id", input)["name"].get<std::string>();
        d.fetches = extensionFetchRequest(Json { { "url", input } }).ok();
        auto download = extensionDownloadRequest(Json { { "url", input } });
        d.downloadName = download ? download->proposedName : kNone;
        d.websiteNavigates = extensionMayNavigateTo(extensionOfType("url"), input);
        d.fileNavigates = extensionMayNavigateTo(extensionOfType("file"), input);
        auto path = pathFromFileURL(input);
        d.filePath = path ? path->string() : kNone;
        d.iconHost = orNone(faviconPageHost(input));
        d.iconFallback = orNone(faviconFallbackAddress(input));
        FaviconSource icon = faviconSourceFor(input);
        d.iconSource = icon.kind == FaviconSource::Kind::Network ? "network"
            : icon.kind == FaviconSource::Kind::Inline           ? "inline"
                                                                 : kNone;
        d.copyFolder = localCopyFolderName(input);
        auto names = localCopyComponents(input, input);
        d.copyPath = names ? joined(*names, "/") : kNone;
        d.referer = orNone(refererFor("https://other.test/", input));
        d.storageOrigin = orNone(originForStorageURL(input));
        d.storageKeyFile = storageKeyFileName(input);
        d.runtimeScript = runtimeScriptSource(input);
        return d;
    }

    struct Row {
        const char* input;
        Decisions expected;
    };

    // Columns, one line per reader: the address resolver's normalisation, then its probes;
    // extension installation; the extension system and bridge; favicons; the local copy; the
    // storage editor; the runtime page of a file extension.
    const Row kRows[] = {
        { "https://site.test/a/b.css?q=1#top",
            { "https://site.test/a/b.css?q=1#top",
                "https://site.test/a/b.css?q=1#top https://www.site.test/a/b.css?q=1#top",
                "https://site.test/a/b.css?q=1#top", "site.test", true, "b.css", true, false, "-",
                "site.test", "https://site.test/favicon.ico", "network", "site.test",
                "a/b-6a2e47515aad4380.css", "https://site.test/", "https://site.test",
                "https%3A%2F%2Fsite.test%2Fa%2Fb.css%3Fq%3D1%23top.json",
                "https%3A//site.test/a/b.css%3Fq=1%23top" } },
        { "HTTPS://SITE.Test/Path",
            { "HTTPS://SITE.Test/Path", "HTTPS://SITE.Test/Path HTTPS://www.SITE.Test/Path",
                "HTTPS://SITE.Test/Path", "SITE.Test", true, "Path", true, false, "-", "SITE.Test",
                "HTTPS://SITE.Test/favicon.ico", "network", "site.test", "Path",
                "https://site.test/", "HTTPS://SITE.Test", "HTTPS%3A%2F%2FSITE.Test%2FPath.json",
                "HTTPS%3A//SITE.Test/Path" } },
        { "https://bank.test@evil.test/",
            { "https://bank.test@evil.test/",
                "https://bank.test@evil.test/ https://bank.test@www.evil.test/",
                "https://bank.test@evil.test/", "evil.test", true, "download", true, false, "-",
                "evil.test", "https://evil.test/favicon.ico", "network", "evil.test", "index.html",
                "https://evil.test/", "https://bank.test@evil.test",
                "https%3A%2F%2Fbank.test%40evil.test%2F.json", "https%3A//bank.test@evil.test/" } },
        { "https://user:pass@site.test:8443/x",
            { "https://user:pass@site.test:8443/x",
                "https://user:pass@site.test:8443/x https://user:pass@www.site.test:8443/x",
                "https://user:pass@site.test:8443/x", "site.test", true, "x", true, false, "-",
                "site.test", "https://site.test:8443/favicon.ico", "network", "site.test", "x",
                "https://site.test:8443/", "https://user:pass@site.test:8443",
                "https%3A%2F%2Fuser%3Apass%40site.test%3A8443%2Fx.json",
                "https%3A//user%3Apass@site.test%3A8443/x" } },
        { "https://a@b@c.test/",
            { "-", "search", "-", "https://a@b@c.test/", true, "download", true, false, "-", "-",
                "-", "-", "c.test", "index.html", "https://c.test/", "-",
                "https%3A%2F%2Fa%40b%40c.test%2F.json", "https%3A//a@b@c.test/" } },
        { "https://a.test\\@evil.test/",
            { "-", "search", "-", "https://a.test\\@evil.test/", false, "-", false, false, "-", "-",
                "-", "-", "website", "-", "-", "-", "https%3A%2F%2Fa.test%5C%40evil.test%2F.json",
                "https%3A//a.test%5C@evil.test/" } },
        { "https://[::1]:8080/x",
            { "https://[::1]:8080/x", "https://[::1]:8080/x", "https://[::1]:8080/x", "::1", true,
                "x", true, false, "-", "::1", "https://[::1]:8080/favicon.ico", "network", "--1",
                "x", "https://[::1]:8080/", "https://[::1]:8080",
                "https%3A%2F%2F%5B%3A%3A1%5D%3A8080%2Fx.json", "https%3A//[%3A%3A1]%3A8080/x" } },
        { "https://[fe80::1%25eth0]/",
            { "-", "search", "-", "https://[fe80::1%25eth0]/", true, "download", true, false, "-",
                "-", "-", "-", "website", "-", "-", "-",
                "https%3A%2F%2F%5Bfe80%3A%3A1%2525eth0%5D%2F.json",
                "https%3A//[fe80%3A%3A1%2525eth0]/" } },
        { "https://[::1/",
            { "-", "search", "-", "https://[::1/", false, "-", false, false, "-", "-", "-", "-",
                "website", "-", "-", "-", "https%3A%2F%2F%5B%3A%3A1%2F.json",
                "https%3A//[%3A%3A1/" } },
        { "https://[1:2:3]/",
            { "-", "search", "-", "https://[1:2:3]/", true, "download", true, false, "-", "-", "-",
                "-", "1-2-3", "index.html", "https://[1:2:3]/", "-",
                "https%3A%2F%2F%5B1%3A2%3A3%5D%2F.json", "https%3A//[1%3A2%3A3]/" } },
        { "https://[::1]x/",
            { "-", "search", "-", "https://[::1]x/", false, "-", false, false, "-", "-", "-", "-",
                "website", "-", "-", "-", "https%3A%2F%2F%5B%3A%3A1%5Dx%2F.json",
                "https%3A//[%3A%3A1]x/" } },
        { "https://site.test:/x",
            { "https://site.test:/x", "https://site.test:/x https://www.site.test:/x",
                "https://site.test:/x", "site.test", true, "x", true, false, "-", "site.test",
                "https://site.test/favicon.ico", "network", "site.test", "x", "https://site.test/",
                "https://site.test", "https%3A%2F%2Fsite.test%3A%2Fx.json",
                "https%3A//site.test%3A/x" } },
        { "https://site.test:8a/",
            { "-", "search", "-", "https://site.test:8a/", true, "download", true, false, "-", "-",
                "-", "-", "website", "-", "-", "-", "https%3A%2F%2Fsite.test%3A8a%2F.json",
                "https%3A//site.test%3A8a/" } },
        { "https://site.test:99999/",
            { "-", "search", "-", "https://site.test:99999/", true, "download", true, false, "-",
                "-", "-", "-", "site.test", "index.html", "https://site.test:99999/", "-",
                "https%3A%2F%2Fsite.test%3A99999%2F.json", "https%3A//site.test%3A99999/" } },
        { "https://site.test/%2e%2e/%2e%2e/etc",
            { "https://site.test/%2e%2e/%2e%2e/etc",
                "https://site.test/%2e%2e/%2e%2e/etc https://www.site.test/%2e%2e/%2e%2e/etc",
                "https://site.test/%2e%2e/%2e%2e/etc", "site.test", true, "etc", true, false, "-",
                "site.test", "https://site.test/favicon.ico", "network", "site.test", "etc",
                "https://site.test/", "https://site.test",
                "https%3A%2F%2Fsite.test%2F%252e%252e%2F%252e%252e%2Fetc.json",
                "https%3A//site.test/%252e%252e/%252e%252e/etc" } },
        { "https://site.test/a%2fb",
            { "https://site.test/a%2fb", "https://site.test/a%2fb https://www.site.test/a%2fb",
                "https://site.test/a%2fb", "site.test", true, "b", true, false, "-", "site.test",
                "https://site.test/favicon.ico", "network", "site.test", "a/b",
                "https://site.test/", "https://site.test", "https%3A%2F%2Fsite.test%2Fa%252fb.json",
                "https%3A//site.test/a%252fb" } },
        { "https://%2e%2e/x",
            { "https://%2e%2e/x", "https://%2e%2e/x https://www.%2e%2e/x", "https://%2e%2e/x",
                "%2e%2e", true, "x", true, false, "-", "%2e%2e", "https://%2e%2e/favicon.ico",
                "network", "website", "-", "-", "https://%2e%2e",
                "https%3A%2F%2F%252e%252e%2Fx.json", "https%3A//%252e%252e/x" } },
        { "https://../x",
            { "https://../x", "https://../x https://www.../x", "https://../x", "..", true, "x",
                true, false, "-", "..", "https://../favicon.ico", "network", "website", "-", "-",
                "https://..", "https%3A%2F%2F..%2Fx.json", "https%3A//../x" } },
        { "https://b\xC3"
          "\xBC"
          "cher.test/",
            { "-", "search", "-",
                "https://b\xC3"
                "\xBC"
                "cher.test/",
                true, "download", true, false, "-", "-", "-", "-", "website", "-", "-", "-",
                "https%3A%2F%2Fb%C3%BCcher.test%2F.json", "https%3A//b%C3%BCcher.test/" } },
        { "https://xn--bcher-kva.test/",
            { "https://xn--bcher-kva.test/",
                "https://xn--bcher-kva.test/ https://www.xn--bcher-kva.test/",
                "https://xn--bcher-kva.test/", "xn--bcher-kva.test", true, "download", true, false,
                "-", "xn--bcher-kva.test", "https://xn--bcher-kva.test/favicon.ico", "network",
                "xn--bcher-kva.test", "index.html", "https://xn--bcher-kva.test/",
                "https://xn--bcher-kva.test", "https%3A%2F%2Fxn--bcher-kva.test%2F.json",
                "https%3A//xn--bcher-kva.test/" } },
        { "https://site.test/a\x01"
          "b",
            { "-", "search", "-",
                "https://site.test/a\x01"
                "b",
                false, "-", false, false, "-", "-", "-", "-", "website", "-", "-", "-",
                "https%3A%2F%2Fsite.test%2Fa%01b.json", "https%3A//site.test/a%01b" } },
        { "https://site.test/a\x09"
          "b",
            { "-", "search", "-",
                "https://site.test/a\x09"
                "b",
                false, "-", false, false, "-", "-", "-", "-", "website", "-", "-", "-",
                "https%3A%2F%2Fsite.test%2Fa%09b.json", "https%3A//site.test/a%09b" } },
        { "https://site.test/a\x0A"
          "b",
            { "-", "search", "-",
                "https://site.test/a\x0A"
                "b",
                false, "-", false, false, "-", "-", "-", "-", "website", "-", "-", "-",
                "https%3A%2F%2Fsite.test%2Fa%0Ab.json", "https%3A//site.test/a%0Ab" } },
        { "https://site.test/q?a={b}|c",
            { "-", "search", "-", "https://site.test/q?a={b}|c", true, "q", true, false, "-", "-",
                "-", "-", "site.test", "q-f1a64b626488dd2", "https://site.test/", "-",
                "https%3A%2F%2Fsite.test%2Fq%3Fa%3D%7Bb%7D%7Cc.json",
                "https%3A//site.test/q%3Fa={b}|c" } },
        { "https:site.test",
            { "-", "search", "-", "https:site.test", false, "-", true, false, "-", "-", "-", "-",
                "website", "-", "-", "-", "https%3Asite.test.json", "https%3Asite.test" } },
        { "javascript:alert(1)",
            { "-", "search", "-", "javascript:alert(1)", false, "-", false, false, "-", "-", "-",
                "-", "website", "-", "-", "-", "javascript%3Aalert%281%29.json",
                "javascript%3Aalert(1)" } },
        { "data:text/html,<b>x</b>",
            { "-", "search", "-", "data:text/html,<b>x</b>", false, "-", false, false, "-", "-",
                "-", "-", "website", "-", "-", "-", "data%3Atext%2Fhtml%2C%3Cb%3Ex%3C%2Fb%3E.json",
                "data%3Atext/html,&lt;b&gt;x&lt;/b&gt;" } },
        { "file:///ext/index.html",
            { "-", "https://file:///ext/index.html https://www.file:///ext/index.html", "-",
                "file:///ext/index.html", false, "-", false, true, "/ext/index.html", "-", "-", "-",
                "website", "-", "-", "-", "file%3A%2F%2F%2Fext%2Findex.html.json",
                "file%3A///ext/index.html" } },
        { "file:///ext/a%2f..%2f..%2fetc/passwd",
            { "-",
                "https://file:///ext/a%2f..%2f..%2fetc/passwd "
                "https://www.file:///ext/a%2f..%2f..%2fetc/passwd",
                "-", "file:///ext/a%2f..%2f..%2fetc/passwd", false, "-", false, false,
                "/ext/a/../../etc/passwd", "-", "-", "-", "website", "-", "-", "-",
                "file%3A%2F%2F%2Fext%2Fa%252f..%252f..%252fetc%2Fpasswd.json",
                "file%3A///ext/a%252f..%252f..%252fetc/passwd" } },
        { "file://evil.test/ext/index.html",
            { "-",
                "https://file://evil.test/ext/index.html "
                "https://www.file://evil.test/ext/index.html",
                "-", "evil.test", false, "-", false, false, "-", "evil.test", "-", "-", "evil.test",
                "-", "-", "file://evil.test", "file%3A%2F%2Fevil.test%2Fext%2Findex.html.json",
                "file%3A//evil.test/ext/index.html" } },
        { "file://localhost/ext/%2e%2e/x",
            { "-",
                "https://file://localhost/ext/%2e%2e/x https://www.file://localhost/ext/%2e%2e/x",
                "-", "localhost", false, "-", false, false, "/ext/../x", "localhost", "-", "-",
                "localhost", "-", "-", "file://localhost",
                "file%3A%2F%2Flocalhost%2Fext%2F%252e%252e%2Fx.json",
                "file%3A//localhost/ext/%252e%252e/x" } },
        { "file://x\\@localhost/ext/index.html",
            { "-", "search", "-", "file://x\\@localhost/ext/index.html", false, "-", false, false,
                "-", "-", "-", "-", "website", "-", "-", "-",
                "file%3A%2F%2Fx%5C%40localhost%2Fext%2Findex.html.json",
                "file%3A//x%5C@localhost/ext/index.html" } },
        { ".hidden key",
            { "-", "search", "-", ".hidden key", false, "-", false, false, "-", "-", "-", "-",
                "website", "-", "-", "-", "%2Ehidden%20key.json", ".hidden%20key" } },
        { "site.test",
            { "https://www.site.test", "https://www.site.test https://site.test",
                "https://www.site.test", "site.test", false, "-", false, false, "-", "-", "-", "-",
                "website", "-", "-", "-", "site.test.json", "site.test" } },
        { "bank.test@evil.test",
            { "-", "search", "-", "bank.test@evil.test", false, "-", false, false, "-", "-", "-",
                "-", "website", "-", "-", "-", "bank.test%40evil.test.json",
                "bank.test@evil.test" } },
    };

} // namespace

TEST(URL, HostileAddressesThroughEveryReader)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.input);
        Decisions actual = decide(row.input);
        const Decisions& expected = row.expected;
        EXPECT_EQ(actual.resolved, expected.resolved);
        EXPECT_EQ(actual.probes, expected.probes);
        EXPECT_EQ(actual.installAddress, expected.installAddress);
        EXPECT_EQ(actual.installName, expected.installName);
        EXPECT_EQ(actual.fetches, expected.fetches);
        EXPECT_EQ(actual.downloadName, expected.downloadName);
        EXPECT_EQ(actual.websiteNavigates, expected.websiteNavigates);
        EXPECT_EQ(actual.fileNavigates, expected.fileNavigates);
        EXPECT_EQ(actual.filePath, expected.filePath);
        EXPECT_EQ(actual.iconHost, expected.iconHost);
        EXPECT_EQ(actual.iconFallback, expected.iconFallback);
        EXPECT_EQ(actual.iconSource, expected.iconSource);
        EXPECT_EQ(actual.copyFolder, expected.copyFolder);
        EXPECT_EQ(actual.copyPath, expected.copyPath);
        EXPECT_EQ(actual.referer, expected.referer);
        EXPECT_EQ(actual.storageOrigin, expected.storageOrigin);
        EXPECT_EQ(actual.storageKeyFile, expected.storageKeyFile);
        EXPECT_EQ(actual.runtimeScript, expected.runtimeScript);
    }
}

} // namespace qv
