/*
 * Shows a modal about page on the editor's frame, takes it down again, and opens the links it
 * carries. showAbout builds the page and hands it to a VSTGUI modal session, whose id is kept in
 * aboutSession; that record tells the other methods whether a page is up. dismissAbout normally
 * defers the removal until the current event is done, and removeOverlay then checks that the
 * editor still lives before it touches the frame.
 */
#include "editor/editor.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "editor/art/portrait_view.h"
#include "editor/editor_internal.h"
#include "editor/views/about_page.h"
#include "editor/views/app_wordmark.h"
#include "editor/views/control_tag.h"
#include "editor/views/light_button.h"
#include "editor/views/shaped_controls.h"
#include "editor/views/text_link.h"
#include "platform/link_opener.h"

#ifndef RVL_COPYRIGHT_LINE
#error "RVL_COPYRIGHT_LINE, RVL_WEB_ADDRESS and RVL_SUPPORT_EMAIL are build settings"
#endif

namespace rvl::plugin {
namespace {

using namespace editor_detail;

constexpr const char* kProductName = "RAVENLUTE";
constexpr const char* kAboutTitle = "RAVENLUTE 1.0";

// Leaves letters, digits and the four marks tested below as they are and writes each other byte as
// a percent sign and two hex digits, so a space (0x20) becomes %20.
std::string percentEncoded(const char* text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text; *p; ++p) {
        // std::isalnum is undefined for negative values, and a signed char would also make the
        // kHex index negative.
        const auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

} // namespace

void Editor::showAbout()
{
    // A second request while the page is up does nothing, so aboutSession never loses the id of an
    // open session.
    if (!frame || aboutSession.has_value())
        return;
    auto* page = new AboutPage([this] { dismissAbout(); });
    constexpr double kColumnLeft = 20.0;
    constexpr double kColumnRight = 244.0;
    const double blockHeight = 60.0 + 0.2 * kWidth;
    const double top = (kHeight - blockHeight) / 2;
    const double portraitHeight = 0.2 * kWidth;
    addAboutLabel(*page, kAboutTitle, CRect(kColumnLeft, top, kColumnRight, top + 20));
    page->addView(new PortraitView(kArtFillColor,
                                   CRect(kColumnLeft, top + 20, kColumnRight, top + 20 + portraitHeight)));
    page->addView(new TextLink(this, ControlTag::CopyrightLink, RVL_COPYRIGHT_LINE,
                               CRect(kColumnLeft, top + 20 + portraitHeight, kColumnRight, top + 40 + portraitHeight)));

    auto* controls = new ShapedControls(kRightPanel);
    controls->setTransparency(true);
    controls->setMouseableArea(kRightMouseArea);
    auto* back = new LightButton(this, ControlTag::Back, "BACK", false, {}, kBackRect);
    back->setStyle(CTextButton::kKickStyle);
    controls->addView(back);
    page->addView(controls);

    page->addView(new AppWordmark(kWordmarkRect));
    page->addView(new TextLink(this, ControlTag::SupportLink, RVL_SUPPORT_EMAIL, CRect(20, 296, 244, 308)));

    // Only a started session takes over the page. On failure the reference from new is dropped
    // here, which frees the page and the views added to it.
    auto session = frame->beginModalViewSession(page);
    if (!session) {
        page->forget();
        return;
    }
    aboutSession.id = *session;
    aboutSession.present = true;
    refreshControls();
}

void Editor::dismissAbout()
{
    if (!frame || !aboutSession.has_value())
        return;
    // The deferred call may run after this editor is gone, so it carries a weak token and not just
    // the pointer. When no event is being processed, nothing is queued and the page goes at once.
    std::weak_ptr<uint8_t> token = aliveToken;
    // The page must not go while its own button or key handler is still running.
    if (!frame->doAfterEventProcessing([this, token] { removeOverlay(this, token); }))
        removeOverlay(this, token);
}

// Static, because the editor pointer may already dangle: the token is tested first, and the short
// circuit keeps the pointer from being read once it has expired.
void Editor::removeOverlay(Editor* editor, const std::weak_ptr<uint8_t>& token)
{
    if (token.expired() || !editor || !editor->frame || !editor->aboutSession.has_value())
        return;
    CFrame* frame = editor->frame;
    frame->endModalViewSession(editor->aboutSession.id);
    // Clearing the record lets showAbout open a new page and makes a second queued removal return
    // early.
    editor->aboutSession = ModalSession{};
    frame->setFocusView(editor->moreButton);
    frame->invalidRect(frame->getViewSize());
    frame->setDirty(false);
}

// ---- links -------------------------------------------------------------------------------------

const char* Editor::webAddress() { return RVL_WEB_ADDRESS; }

const char* Editor::supportMailLink()
{
    // Built on the first call and kept for the rest of the program, so the returned pointer stays
    // valid.
    static const std::string link =
        std::string("mailto:") + RVL_SUPPORT_EMAIL + "?subject=" + percentEncoded(kProductName);
    return link.c_str();
}

bool Editor::openUrl(const char* link)
{
    constexpr size_t kSchemeLength = 8; // "https://"
    if (!link)
        return false;
    const size_t length = std::strlen(link);
    // The length test keeps memcmp inside the string. The prefix match is case-sensitive, and the
    // mail link must match as a whole, so another subject is refused.
    const bool accepted = (length >= kSchemeLength && std::memcmp(link, "https://", kSchemeLength) == 0) ||
                          std::strcmp(link, supportMailLink()) == 0;
    if (!accepted)
        return false;
    CFURLRef url = CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(link),
                                        static_cast<CFIndex>(length), kCFStringEncodingUTF8, nullptr);
    // CFRelease must not be given null, so a link that cannot be made into a URL ends here.
    if (!url)
        return false;
    const OSStatus status = LSOpenCFURLRef(url, nullptr);
    CFRelease(url);
    return status == 0;
}

} // namespace rvl::plugin
