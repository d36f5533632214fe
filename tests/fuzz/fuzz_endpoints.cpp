// The endpoint document, fetched from storage the panel does not control.

#include "fuzz_support.h"

#include "panel/endpoints.h"
#include "panel/panel_errors.h"

using namespace vexil;

// Reads the input as UTF-8 and parses it as an endpoint document, where a PlainError is an
// accepted refusal but a returned address failing isIpv4 aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = vexil::fuzz::utf8Text(data, size);
    try {
        for (const QString &address : panel::parseEndpointDocument(text)) {
            vexil::fuzz::require(panel::isIpv4(address), "only IPv4 addresses come out of a document");
        }
    } catch (const panel::PlainError &) {
    }
    // Outside the try: from here even a PlainError escapes and counts as a crash.
    panel::isIpv4(text);
    panel::endpointDocumentUrls(text, {QStringLiteral("http://127.0.0.1:18080/endpoints/primary.json")});
    return 0;
}
