// A certificate the engine does not trust gets our page, which only the browser's bar can get
// past, in one profile at a time; HTTPS-only tries https first and offers http when it fails.
#include "support/browser_fixture.h"

#include "navigation/https_only_section.h"
#include "navigation/site_warning_bar.h"
#include "profiles/profiles_window.h"

#include <cstdlib>

namespace qv::test {

namespace {

// Self-signed for 127.0.0.1, valid until 2126.
constexpr const char* kTestCertificatePEM = R"PEM(-----BEGIN CERTIFICATE-----
MIIBvDCCAWKgAwIBAgIUI6D/63/q4q02jS88ABHfK0mMxVAwCgYIKoZIzj0EAwIw
KjESMBAGA1UEAwwJMTI3LjAuMC4xMRQwEgYDVQQKDAtRdWl2ZWwgVGVzdDAgFw0y
NjEyMTAwMzIwNDlaGA8yMTI2MTExNjAzMjA0OVowKjESMBAGA1UEAwwJMTI3LjAu
MC4xMRQwEgYDVQQKDAtRdWl2ZWwgVGVzdDBZMBMGByqGSM49AgEGCCqGSM49AwEH
A0IABI++ZknWGYsTBRCSpADUohXyfViUxe1TO6wRMspxMPEG6rIv1d5Wj0D3kIno
Y+STAbZIyT7eaIy6+v/11yUtN6CjZDBiMB0GA1UdDgQWBBT9vHVMfMT9OWy1SkjC
eXm/1iFlljAfBgNVHSMEGDAWgBT9vHVMfMT9OWy1SkjCeXm/1iFlljAPBgNVHRMB
Af8EBTADAQH/MA8GA1UdEQQIMAaHBH8AAAEwCgYIKoZIzj0EAwIDSAAwRQIhAMnZ
qKjx1fdh8nCKUM2cUIxvFYpemdzvcjlvYlADbgHwAiB58Ep9HqqmoSJeYbSb8HWw
X2IaYMo/LElX9rEMxH41dQ==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgET7b7cuq1P8PgMgJ
QpxUd4dDjwkZoAbvCE8/0ICx7x6hRANCAASPvmZJ1hmLEwUQkqQA1KIV8n1YlMXt
UzusETLKcTDxBuqyL9XeVo9A95CJ6GPkkwG2SMk+3miMuvr/9dclLTeg
-----END PRIVATE KEY-----
)PEM";
constexpr const char* kTestCertificateFingerprint
    = "83:26:7A:38:41:6C:78:2A:B5:AB:29:04:F4:BA:4E:7A:9D:3D:B9:76:CF:39:52:F5:DB:1B:20:F4:BA:32:38:33";

} // namespace

class SiteSecurityTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        GError* error = nullptr;
        m_certificate = GObjectPtr<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_pem(kTestCertificatePEM, -1, &error));
        ASSERT_TRUE(m_certificate.get()) << (error ? error->message : "");
        m_https = std::make_unique<TestServer>(m_certificate.get());
        m_https->page("/", "Over HTTPS", "<h1>Over HTTPS</h1>");
    }

    void TearDown() override
    {
        m_https.reset();
        BrowserTest::TearDown();
    }

    NavigationService& navigation() { return controller().navigation(); }
    SiteWarningBar& bar() { return controller().window()->siteWarningBar(); }

    // Our warning page of that kind is on screen in the view, the failed load over.
    bool showsWarning(WebKitWebView* view, NavigationService::SiteWarningKind kind)
    {
        const Tab* tab = controller().tabs().tabList().tabWithView(view);
        return tab && tab->loadState().errorPage == ErrorPageState::Shown
            && navigation().siteWarningOf(view) == kind && !webkit_web_view_is_loading(view);
    }

    bool loadsCertificatePage(const std::string& url)
    {
        navigation().loadResolvedAddress(url);
        return waitUntil([&] {
            return showsWarning(selectedView(), NavigationService::SiteWarningKind::Certificate);
        });
    }

    unsigned loadSerial()
    {
        return controller().tabs().tabList().tabWithView(selectedView())->loadState().serial;
    }

    GObjectPtr<GTlsCertificate> m_certificate;
    std::unique_ptr<TestServer> m_https;
};

TEST_F(SiteSecurityTest, CertificatePageIsPassedOnlyByTheBarAndOnlyInItsProfile)
{
    std::string url = m_https->url("/");
    ASSERT_TRUE(loadsCertificatePage(url));
    WebKitWebView* view = selectedView();
    EXPECT_EQ(evaluate(view, "document.getElementById('heading').textContent"),
        "\"This connection is not secure\"");
    std::string body = evaluate(view, "document.body.innerText");
    EXPECT_NE(body.find("The certificate is issued by an unknown authority."), std::string::npos);
    EXPECT_NE(body.find("CN=127.0.0.1"), std::string::npos) << body;
    EXPECT_NE(body.find(kTestCertificateFingerprint), std::string::npos) << body;
    EXPECT_NE(body.find("2126-11-16"), std::string::npos) << body;
    EXPECT_EQ(navigation().selectedPageSecurity(), PageSecurity::NotSecure);
    ASSERT_TRUE(bar().shown());
    EXPECT_EQ(bar().actionButton().get_label(), "Accept the Risk and Continue");

    // Whatever the page's own script presses, the certificate page comes back.
    unsigned serial = loadSerial();
    evaluate(view, "for (const b of document.querySelectorAll('button, a, input')) b.click();"
                   "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); true");
    ASSERT_TRUE(waitUntil([&] {
        return loadSerial() > serial
            && showsWarning(view, NavigationService::SiteWarningKind::Certificate);
    }));
    EXPECT_EQ(m_https->requestCount("/"), 0);

    bar().actionButton().activate();
    ASSERT_TRUE(waitUntil([&] {
        return webViewURI(view) == url && !webkit_web_view_is_loading(view)
            && evaluate(view, "document.title") == "\"Over HTTPS\"";
    }));
    EXPECT_EQ(m_https->requestCount("/"), 1);
    EXPECT_FALSE(bar().shown());
    EXPECT_EQ(navigation().selectedPageSecurity(), PageSecurity::NotSecure);

    ProfileID work = controller().profiles().createProfile();
    controller().profiles().selectCurrentProfile(work);
    ASSERT_TRUE(loadsCertificatePage(url));
    EXPECT_NE(selectedView(), view);
    EXPECT_EQ(m_https->requestCount("/"), 1);
}

TEST_F(SiteSecurityTest, HttpsOnlyUpgradesAndFallsBackToHttpOnceChosen)
{
    controller().showProfiles();
    ProfilesWindow* profilesWindow = controller().profilesWindow();
    ASSERT_NE(profilesWindow, nullptr);
    ASSERT_EQ(profilesWindow->selectedProfileID(), "default");
    profilesWindow->httpsOnlySection()->httpsOnlySwitch().set_active(true);
    EXPECT_TRUE(controller().profiles().profileForID("default")->httpsOnly);
    profilesWindow->close();

    // The https server's certificate accepted, its http address loads over https.
    ASSERT_TRUE(loadsCertificatePage(m_https->url("/")));
    WebKitWebView* view = selectedView();
    bar().actionButton().activate();
    ASSERT_TRUE(waitUntil([&] { return m_https->requestCount("/") == 1; }));
    std::string insecure = "http://127.0.0.1:" + std::to_string(m_https->port()) + "/";
    navigation().loadResolvedAddress(insecure);
    ASSERT_TRUE(waitUntil([&] { return m_https->requestCount("/") == 2; }));
    ASSERT_TRUE(waitForLoad(view, m_https->url("/")));

    // An http-only server: the https attempt fails and the bar offers the http site.
    m_server->page("/plain.html", "Plain", "<h1>Plain</h1>");
    m_server->page("/again.html", "Again", "<h1>Again</h1>");
    navigation().loadResolvedAddress(m_server->url("/plain.html"));
    ASSERT_TRUE(waitUntil(
        [&] { return showsWarning(view, NavigationService::SiteWarningKind::HttpsOnly); }));
    EXPECT_EQ(webViewURI(view), m_server->url("/plain.html"));
    ASSERT_TRUE(bar().shown());
    EXPECT_EQ(bar().actionButton().get_label(), "Continue to the http site");
    EXPECT_EQ(m_server->requestCount("/plain.html"), 0);
    bar().actionButton().activate();
    ASSERT_TRUE(waitUntil([&] {
        return !webkit_web_view_is_loading(view) && evaluate(view, "document.title") == "\"Plain\"";
    }));
    EXPECT_EQ(navigation().selectedPageSecurity(), PageSecurity::NotSecure);

    // The host is remembered: the next address on it loads over http straight away.
    navigation().loadResolvedAddress(m_server->url("/again.html"));
    ASSERT_TRUE(waitUntil([&] { return m_server->requestCount("/again.html") == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        return !webkit_web_view_is_loading(view) && evaluate(view, "document.title") == "\"Again\"";
    }));
    EXPECT_FALSE(navigation().siteWarningOf(view));
}

// Pictures for the docs: QV_CERTIFICATE_SHOT=/path/prefix, run with
// --gtest_also_run_disabled_tests on a display of its own; it writes
// <prefix>certificate-page-{light,dark}.png.
TEST_F(SiteSecurityTest, DISABLED_CertificatePageScreenshots)
{
    const char* prefix = std::getenv("QV_CERTIFICATE_SHOT");
    ASSERT_TRUE(prefix);
    for (bool dark : { false, true }) {
        controller().shell().setDarkMode(dark);
        ASSERT_TRUE(loadsCertificatePage(m_https->url("/")));
        ASSERT_TRUE(waitUntil([&] { return bar().shown() && bar().get_child_revealed(); }));
        // Two frames later the page is on screen.
        evaluate(selectedView(), "window.painted = false; requestAnimationFrame(() => "
                                 "requestAnimationFrame(() => { window.painted = true; })); true");
        ASSERT_TRUE(waitUntil([&] { return evaluate(selectedView(), "window.painted") == "true"; }));
        ASSERT_TRUE(flushIdleWork());
        std::string shot = std::string(prefix) + "certificate-page-" + (dark ? "dark" : "light") + ".png";
        ASSERT_EQ(std::system(("import -window root " + shot).c_str()), 0);
        navigation().loadResolvedAddress("about:blank");
        ASSERT_TRUE(waitForLoad(selectedView(), "about:blank"));
    }
}

} // namespace qv::test
