#include "assets.h"

namespace panelsim {

namespace {

// The USDT payment method's icon: a green coin with a white T and its ring.
const char kUsdtSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
    "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"#26a17b\"/>"
    "<rect x=\"17\" y=\"15\" width=\"30\" height=\"7\" rx=\"1\" fill=\"#fff\"/>"
    "<rect x=\"28.5\" y=\"15\" width=\"7\" height=\"35\" rx=\"1\" fill=\"#fff\"/>"
    "<ellipse cx=\"32\" cy=\"31\" rx=\"15\" ry=\"4.5\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2.5\"/>"
    "</svg>\n";

} // namespace

HttpResponse asset(const QString &name)
{
    HttpResponse response;
    if (name == QLatin1String("usdt.svg")) {
        response.contentType = "image/svg+xml";
        response.body = kUsdtSvg;
        return response;
    }
    response.status = 404;
    response.body = R"({"message":"Not Found"})";
    return response;
}

} // namespace panelsim
