/*
 * Fills a fixed agreement template with the company's name, the product's display name, the site's
 * address and a mail domain derived from that address, and returns the text as UTF-8.
 * eula_document_for converts the wide inputs to UTF-8, strips trailing slashes from the site,
 * derives the mail domain from the result, and then makes one pass over the template, swapping
 * each known placeholder for its value. eula_document passes the branding's own company name and
 * site into that function. The helpers run only on the site string, before the pass starts.
 */
#include "ui/eula_document.hpp"

#include "branding/company.hpp"
#include "branding/product_names.hpp"
#include "platform/text_encoding.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quen::um::executables::updater {
namespace {

// One line per heading or paragraph. Every line, the last included, ends in a
// line feed; a link or an address never takes the "." or "," after it.
constexpr std::string_view agreement_template = R"agreement(# End-User License Agreement

This End-User License Agreement (the "Agreement") is a legally binding agreement between you, whether an individual or a legal entity, and {company_name} ("we", "us" or "our") concerning the {product_name}, including its updater and launcher, its kernel-mode driver, its background processes, every update that we deliver to it and any accompanying printed or electronic documentation (together, the "Software").

Please review the entire Agreement thoroughly before you choose "Accept" below. It contains significant provisions concerning your rights, the information that the Software collects, automatic updates, disclaimers of warranties and limitations of liability.

# 1. Acceptance of This Agreement

By choosing "Accept", or by installing, copying, launching or otherwise using the Software, you agree to be bound by the terms of this Agreement. If you do not accept these terms, choose "Cancel": the Software then closes without installing anything, and you may not use it. Certain games that depend on the Software are unplayable without it.

If you accept this Agreement on behalf of a company or another legal entity, you represent and warrant that you have the authority to bind that entity, and the words "you" and "your" then designate that entity. If you have not reached the age of majority in your jurisdiction, a parent or legal guardian must review and accept this Agreement on your behalf.

# 2. What the Software Does

The Software safeguards multiplayer games against cheating. While a protected game is running, it verifies the integrity of the game's executable files and memory, monitors the machine for programs and drivers that are known to interfere with games, and reports its observations to the publisher's servers and to our servers. To perform these functions, components of the Software start automatically with Windows and operate with administrative privileges, including a driver that runs inside the kernel of the operating system.

The Software keeps itself up-to-date: whenever it starts, its updater contacts our update servers, downloads newer files and installs them before any protected game is launched. The updater also creates a desktop shortcut, a scheduled task and the system services that the Software requires, and it registers the installation in the list of installed programs, from which you can remove the Software at any time.

The Software never inspects your personal documents, photographs or private messages, never captures your screen outside protected games, and never modifies files belonging to other applications. A continuously maintained list of the games that currently depend on the Software is published at {company_url}/supported-games for your reference.

# 3. License Grant

Subject to your continuing compliance with this Agreement, {company_name} grants you a limited, personal, revocable, non-exclusive, non-transferable and non-sublicensable license to install and use the Software on computers that you own or control, exclusively for playing games that rely on the Software for their protection.

This license extends to every subsequent update of the Software, unless an update is accompanied by separate terms, which then govern that update.

The Software is licensed, not sold. {company_name} and its licensors retain all right, title and interest in the Software, including all copyrights, patents, trade secrets, trademarks and other intellectual property rights, and reserve every right that this Agreement does not expressly grant to you.

# 4. Restrictions

You may not, and you may not permit or assist anyone else to: (a) copy the Software except as necessary for its installation and operation; (b) modify, translate, adapt or create derivative works of the Software; (c) decompile, disassemble, reverse engineer or otherwise attempt to derive the source code of the Software, except where applicable law expressly permits this notwithstanding this restriction; (d) remove, disable, circumvent or defeat any component of the Software or of its protection mechanisms, or interfere with its communication with our servers.

You further may not: (e) rent, lease, lend, sell, sublicense or distribute the Software; (f) use the Software to develop, test, advertise or sell cheats, exploits or other tools that provide an unfair advantage in any game; or (g) remove, obscure or alter any proprietary notice that the Software displays.

Any attempted circumvention of the Software may cause the publisher of a game to suspend or terminate your game account, and may be reported to that publisher together with the evidence that the Software collected. Such measures are implemented under the publisher's own terms of service, not under this Agreement.

# 5. Data the Software Collects

To detect cheating, the Software collects technical information about your computer and about programs running while a protected game is open. This information includes identifiers of your computer and its hardware components, the version of your operating system, the names, sizes and cryptographic checksums of running processes, loaded modules and installed drivers, records of unauthorized modifications of the game's memory, and the network address from which your computer communicates.
If the Software crashes, it may transmit a diagnostic report describing the state of its own processes, enabling us to investigate and correct the underlying defect.

We process this information to detect and prevent cheating, to protect the integrity of games and the accounts of their players, to maintain the security and reliability of the Software, and to comply with our legal obligations. We disclose it to the publisher of the game that you are playing, and with service providers who process it on our behalf under written contractual obligations of confidentiality, but we never sell it and we never use it for advertising.

We retain this information only as long as necessary for these purposes, or as long as applicable law requires. Depending on your jurisdiction, you may have the right to access, correct, delete or export the information that we hold about you, or to object to its processing. Our handling of personal information is described comprehensively in our privacy notice at {company_url}/legal/privacy-notice, which is incorporated into this Agreement.

If you have questions about your information, or wish to exercise any of these rights, write to privacy@{company_domain} and identify the game accounts and computers that your request concerns.

# 6. Updates

{company_name} may provide updates, patches, new detection rules or new versions of the Software at any time, and the Software downloads and installs them automatically whenever launched. Specific updates are mandatory: a game that depends on the Software may refuse to start until the newest update has been installed. You consent to receiving these updates as part of using the Software, and you acknowledge that an update may add, change or remove functionality.

The updater communicates exclusively with servers that we operate or that are operated on our behalf.
It verifies every file it receives against the checksums supplied by our servers, and it installs the files of each update collectively or not at all, so that interrupted downloads never leave the Software in an inconsistent state.
Release notes documenting recent updates, together with information about known problems and their workarounds, are published at https://support.{company_domain}/release-notes for your convenience.

# 7. Third-Party Games

The Software is used by games and online services belonging to independent third parties. Your use of those games is governed by the terms of their respective publishers, and {company_name} is not responsible for them, for their content or for any decision that a publisher makes concerning your account according to its own rules. A publisher may discontinue its use of the Software at any time, and we may discontinue our support for any game at any time.

# 8. Termination

This Agreement remains effective until terminated. You may terminate it anytime by uninstalling the Software, which removes its files, its services, its scheduled task and its registry entries. Your rights under this Agreement terminate automatically, without notice, if you fail to comply with any of its terms. Upon termination, you must immediately cease all use of the Software and delete every copy from your computers.
Sections 4, 5, 9 and 10 survive any termination of this Agreement.

# 9. No Warranty

The Software is provided "as is" and "as available", without warranty of any kind. To the fullest extent permitted by applicable law, {company_name} disclaims all warranties, whether express, implied or statutory, including the implied warranties of merchantability, fitness for a particular purpose, title and non-infringement. We do not guarantee that the Software will detect every cheat, that it will operate without interruption or errors, or that it will be compatible with every computer, every other program or every game.

To the fullest extent permitted by applicable law, in no event shall {company_name} or its licensors be liable for any indirect, incidental, special, consequential or punitive damages, or for any loss of data, profits, revenue or goodwill, arising out of or in connection with this Agreement or the Software, even if we have been advised of the possibility of such damages.
Our aggregate liability for all claims arising under this Agreement shall not exceed the amount you paid for the Software, if any. Certain jurisdictions do not allow these exclusions or limitations, so some of them may not apply to you.

# 10. Contact

This Agreement is governed by the legislation of the country in which {company_name} has its registered office, without regard to its conflict-of-laws principles, and the courts of that country have exclusive jurisdiction over any dispute arising from it, unless the mandatory law of your country of residence entitles you to bring claims before your local courts. If any provision of this Agreement is held to be invalid or unenforceable, the remaining provisions remain in full force and effect.

This Agreement constitutes the entire agreement between you and {company_name} concerning the Software and supersedes all previous agreements regarding its subject matter. We may amend this Agreement from time to time; the current version is permanently available at {company_url}/legal/end-user-license-agreement (see the date of its most recent revision at the top of that page).

Security researchers are invited to report suspected vulnerabilities through {company_url}/security/responsible-disclosure, where our coordinated disclosure procedure is explained.
For questions about this Agreement, or for any other matter concerning the Software, please contact {company_name} through the addresses given above. Thank you for assisting to keep online games fair for everyone.
)agreement";

// The links continue the site's address with a path of their own.
std::wstring_view without_trailing_slashes(std::wstring_view site)
{
    while (site.ends_with(L'/')) {
        site.remove_suffix(1);
    }
    return site;
}

// The site's host name, without its port and without a leading "www.": the
// maker's mail is addressed to its domain, not to its web server (the site
// https://www.maker.example receives mail as maker.example).
std::string mail_domain_of(std::string_view site)
{
    // Only the part after the first "://" is kept. A site given without a scheme, such as
    // "maker.example/x", keeps its whole text and goes on to the next step.
    if (const std::size_t scheme = site.find("://"); scheme != std::string_view::npos) {
        site.remove_prefix(scheme + 3);
    }
    // The host ends at the first path, query or fragment sign. When none is found, find_first_of
    // returns npos and substr keeps the whole rest.
    site = site.substr(0, site.find_first_of("/?#"));
    // The last '@' is searched for, not the first, so user information that itself holds an '@' is
    // dropped in full along with the host's prefix.
    if (const std::size_t user = site.rfind('@'); user != std::string_view::npos) {
        site.remove_prefix(user + 1);
    }
    site = site.substr(0, site.find(':'));
    if (site.starts_with("www.")) {
        site.remove_prefix(4);
    }
    return std::string(site);
}

} // namespace

// The site is used in two ways. It goes in as the link base with its trailing slashes removed, and
// the mail domain is derived from that same trimmed base. Placeholders that the table below does
// not list pass through unchanged.
std::string eula_document_for(std::wstring_view company, std::wstring_view site)
{
    const std::string base = to_utf8(without_trailing_slashes(site));
    // No key in the table is a prefix of another key, so the order of the entries does not change
    // which one matches. The domain is taken from base, which is already UTF-8 and already
    // trimmed.
    const std::pair<std::string_view, std::string> values[] = {
        {"{company_name}", to_utf8(company)},
        {"{product_name}", to_utf8(product_display_name)},
        {"{company_url}", base},
        {"{company_domain}", mail_domain_of(base)},
    };
    std::string text;
    // The reserve is only an estimate of the final size. It allows for about sixteen insertions of
    // the company name and the site. If the real text is longer, the string simply grows beyond
    // this reserve.
    text.reserve(agreement_template.size() + 16 * (values[0].second.size() + base.size()));
    std::size_t from = 0;
    // The scan runs over the template, never over the text it builds. A value that itself holds
    // something like "{company_url}" is therefore copied literally and is never replaced a second
    // time.
    while (true) {
        // Each pass copies the literal run from `from` up to the next '{'. When no '{' is left,
        // the loop exits and the tail is appended after it.
        const std::size_t at = agreement_template.find('{', from);
        if (at == std::string_view::npos) {
            break;
        }
        text.append(agreement_template.substr(from, at - from));
        // A placeholder matches only if its whole key, braces included, starts at this '{'.
        const auto value = std::find_if(std::begin(values), std::end(values), [&](const auto& entry) {
            return agreement_template.substr(at).starts_with(entry.first);
        });
        // A '{' that starts no known key is copied as it is, and the search resumes one character
        // later. The key is never consumed, so text such as "{other}" passes through whole.
        if (value == std::end(values)) {
            text.push_back('{');
            from = at + 1;
        } else {
            text.append(value->second);
            // The search resumes just past the key's closing brace. For "privacy@{company_domain}"
            // this means the text that follows comes straight after the domain, with nothing
            // skipped.
            from = at + value->first.size();
        }
    }
    // The rest of the template after the last '{' is appended here. When the template holds no '{'
    // at all, `from` is still 0 and the whole template is copied unchanged.
    text.append(agreement_template.substr(from));
    return text;
}

std::string eula_document()
{
    // The built-in agreement uses the branding's company name and site. The product name comes
    // from the table inside eula_document_for either way.
    return eula_document_for(company_name, company_url);
}

} // namespace quen::um::executables::updater
