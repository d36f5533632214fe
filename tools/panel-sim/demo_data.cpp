/*
 * Builds the simulator's starting data as one JSON object, with an array of records per kind and a
 * `site` object for the panel's settings. Builders that stamp times take the same `now` in Unix
 * seconds and count back or ahead from it, so ages and remaining days come out alike whenever the
 * simulator starts. Records refer to each other by plain numbers (user, plan, group and ticket
 * ids, prices, dates), and nothing here checks those links, so a change in one builder often needs
 * its match in another. demoDataSet puts the parts together, and mergeSeed then lets a caller
 * replace whole sections.
 */
#include "demo_data.h"

#include "order_amounts.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace panelsim {

namespace {

// In seconds, like the Unix times it is added to and subtracted from.
constexpr qint64 kDay = 86400;
// The LL suffix keeps products in 64 bits: 300 * kGiB would overflow a 32-bit int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kMiB = 1024LL * 1024;
// How long the demo account's plan still runs; its waiting order is priced against it.
constexpr qint64 kDemoDaysLeft = 23;

// Board panels number orders by their creation time plus a few random digits.
std::string tradeNo(qint64 createdAt, const char *tail)
{
    // The fixed UTC+8 offset makes the number independent of the machine's own time zone. A
    // creation time of 0 with the tail "55120986" gives "1970010108000055120986": 14 digits of
    // date and time, then the tail.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(createdAt, QTimeZone(8 * 3600));
    return (at.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1String(tail)).toStdString();
}

// Start of the day in the panel's time zone (UTC+8), as traffic rows are stamped.
qint64 dayStart(qint64 t)
{
    // Shifts to panel time, cuts to whole days and shifts back. For t = 100000: 128800 / 86400 is
    // 1, so the result is 86400 - 28800 = 57600, which is midnight in UTC+8. Cutting without the
    // shift would put the boundary at 08:00 panel time.
    return (t + 8 * 3600) / kDay * kDay - 8 * 3600;
}

// Prices are in cents (1500 is 15 yuan) and null marks a period without a price. transfer_enable
// is in GB here but in bytes on the user records. Other builders repeat these numbers: the order
// totals are copies of the prices, and waitingOrder carries plan 3's quarter price as a literal,
// so a price change has to be made there too.
Json plans(qint64 now)
{
    return Json::array({
        Json{{"id", 1},
             {"group_id", 1},
             {"transfer_enable", 100},
             {"speed_limit", nullptr},
             {"device_limit", 3},
             {"name", "基础套餐"},
             {"show", 1},
             {"sort", 1},
             {"renew", 1},
             {"content", "<p>每月 100 GB 流量<br/>最多 3 台设备同时在线<br>全部地区线路</p>"},
             {"month_price", 1500},
             {"quarter_price", 4200},
             {"half_year_price", 8000},
             {"year_price", 15000},
             {"two_year_price", nullptr},
             {"three_year_price", nullptr},
             {"onetime_price", nullptr},
             {"reset_price", 1000},
             {"reset_traffic_method", nullptr},
             {"capacity_limit", nullptr},
             {"created_at", now - 400 * kDay},
             {"updated_at", now - 30 * kDay}},
        // Its own group: buying it moves an account to the lines of group 2.
        Json{{"id", 2},
             {"group_id", 2},
             {"transfer_enable", 300},
             {"speed_limit", nullptr},
             {"device_limit", 5},
             {"name", "高级套餐"},
             {"show", 1},
             {"sort", 2},
             {"renew", 1},
             {"content", "<p><b>每月 300 GB</b> 流量&nbsp;·&nbsp;5 台设备<br/>含流媒体解锁线路</p>"},
             {"month_price", 3000},
             {"quarter_price", 8500},
             {"half_year_price", 16000},
             {"year_price", 30000},
             {"two_year_price", 54000},
             {"three_year_price", 75000},
             {"onetime_price", nullptr},
             {"reset_price", nullptr},
             {"reset_traffic_method", 2}, // 不重置: sold by the month, never reset
             {"capacity_limit", nullptr},
             {"created_at", now - 400 * kDay},
             {"updated_at", now - 30 * kDay}},
        Json{{"id", 3},
             {"group_id", 1},
             {"transfer_enable", 30},
             {"speed_limit", nullptr},
             {"device_limit", 1},
             {"name", "轻量套餐"},
             {"show", 1},
             {"sort", 3},
             {"renew", 1},
             {"content", "<p>每月 30 GB 流量<br/>1 台设备</p>"},
             {"month_price", 800},
             {"quarter_price", 2200},
             {"half_year_price", nullptr},
             {"year_price", nullptr},
             {"two_year_price", nullptr},
             {"three_year_price", nullptr},
             {"onetime_price", nullptr},
             {"reset_price", 500},
             {"reset_traffic_method", nullptr},
             {"capacity_limit", nullptr},
             {"created_at", now - 200 * kDay},
             {"updated_at", now - 30 * kDay}},
        Json{{"id", 4},
             {"group_id", 1},
             {"transfer_enable", 50},
             {"speed_limit", nullptr},
             {"device_limit", nullptr},
             {"name", "流量包 50 GB"},
             {"show", 1},
             {"sort", 4},
             {"renew", 0},
             {"content", "一次性 50 GB 流量，不限时间"},
             {"month_price", nullptr},
             {"quarter_price", nullptr},
             {"half_year_price", nullptr},
             {"year_price", nullptr},
             {"two_year_price", nullptr},
             {"three_year_price", nullptr},
             // 19.99 yuan: Xboard sends it as 1998.9999999999998 and charges 1998.
             {"onetime_price", 1999},
             {"reset_price", nullptr},
             {"reset_traffic_method", nullptr},
             {"capacity_limit", nullptr},
             {"created_at", now - 100 * kDay},
             {"updated_at", now - 30 * kDay}},
    });
}

// Four accounts for four situations: one in mid-plan, an administrator, one that has run out and
// one to switch to. u and d are bytes used and add up against transfer_enable: account 1 has used
// about 44.9 of 100 GiB and account 4 exactly 12 of 300. Account 3 is past its date and has also
// used exactly its 30 GiB, so both limits are reached at once. group_id, not plan_id, ties an
// account to its lines, as account 2 shows with plan 2 and group 1.
Json users(qint64 now)
{
    return Json::array({
        Json{{"id", 1},
             {"email", "demo@example.com"},
             {"password", "demo-password"},
             // "+" and "/" in the client token make a missing percent-encoding show.
             {"token", "vx+Demo/7f3a9c1e5b2d4086"},
             {"uuid", "3f6c2a9e-8d41-4b7a-9c0e-5a1d2e7b8c94"},
             {"balance", 1000},
             {"commission_balance", 3500},
             {"commission_rate", 10},
             {"discount", nullptr},
             {"plan_id", 1},
             {"group_id", 1},
             {"expired_at", now + kDemoDaysLeft * kDay},
             {"u", 3435973837LL},
             {"d", 44775805338LL},
             {"transfer_enable", 100 * kGiB},
             {"is_admin", 0},
             {"banned", 0},
             {"remind_expire", 1},
             {"remind_traffic", 1},
             {"telegram_id", nullptr},
             {"invite_user_id", nullptr},
             {"invite_register_count", 3},
             {"last_login_at", now - 2 * kDay},
             {"created_at", now - 200 * kDay}},
        Json{{"id", 2},
             {"email", "admin@example.com"},
             {"password", "admin-password"},
             {"token", "adm1nDemoToken0c5e88b1a9"},
             {"uuid", "b0d9e1f2-3a4b-4c5d-8e6f-7a8b9c0d1e2f"},
             {"balance", 0},
             {"commission_balance", 0},
             {"commission_rate", nullptr},
             {"discount", nullptr},
             {"plan_id", 2},
             // Kept in group 1 when it moved to plan 2, so that it sees the demo account's lines.
             {"group_id", 1},
             {"expired_at", now + 300 * kDay},
             {"u", 1073741824LL},
             {"d", 9663676416LL},
             {"transfer_enable", 300 * kGiB},
             {"is_admin", 1},
             {"banned", 0},
             {"remind_expire", 0},
             {"remind_traffic", 0},
             {"telegram_id", nullptr},
             {"invite_user_id", nullptr},
             {"invite_register_count", 0},
             {"last_login_at", now - 1 * kDay},
             {"created_at", now - 400 * kDay}},
        Json{{"id", 3},
             {"email", "expired@example.com"},
             {"password", "expired-password"},
             {"token", "exp1redDemoToken7a2f40c3"},
             {"uuid", "c4e5f6a7-b8c9-4d0e-9f1a-2b3c4d5e6f70"},
             {"balance", 0},
             {"commission_balance", 0},
             {"commission_rate", nullptr},
             {"discount", nullptr},
             {"plan_id", 3},
             {"group_id", 1},
             {"expired_at", now - 10 * kDay},
             {"u", 12884901888LL},
             {"d", 19327352832LL},
             {"transfer_enable", 30 * kGiB},
             {"is_admin", 0},
             {"banned", 0},
             {"remind_expire", 1},
             {"remind_traffic", 1},
             {"telegram_id", nullptr},
             {"invite_user_id", 1},
             {"invite_register_count", 0},
             {"last_login_at", now - 40 * kDay},
             {"created_at", now - 120 * kDay}},
        // A second ordinary account that differs from the demo one in everything
        // a screen shows, lines included: a client that keeps anything of the
        // previous account after switching shows it.
        Json{{"id", 4},
             {"email", "second@example.com"},
             {"password", "second-password"},
             {"token", "s2ndDemoToken9d41b7e03f"},
             {"uuid", "5e8a1c3d-7b2f-4e90-a6d4-0c9b8f7e6d51"},
             {"balance", 25000},
             {"commission_balance", 0},
             {"commission_rate", nullptr},
             {"discount", nullptr},
             {"plan_id", 2},
             {"group_id", 2},
             {"expired_at", now + 142 * kDay},
             {"u", 1288490189LL},
             {"d", 11596411699LL},
             {"transfer_enable", 300 * kGiB},
             {"is_admin", 0},
             {"banned", 0},
             {"remind_expire", 1},
             {"remind_traffic", 0},
             {"telegram_id", nullptr},
             {"invite_user_id", nullptr},
             {"invite_register_count", 0},
             {"last_login_at", now - 5 * kDay},
             {"created_at", now - 150 * kDay}},
    });
}

// Lines of several protocols and countries; "country" picks the flag that
// decorates the outbound tag in the subscription. One is offline. Group 1 (the
// demo accounts) and group 2 (the second account) share no line.
Json servers()
{
    // Gives the lines one record shape. A rate of 1 equals its whole part and is stored as the
    // integer 1; 1.5 does not and stays a fraction. The group goes into an array even though there
    // is just one.
    const auto server = [](int id, const char *name, const char *type, Json tags, int online, double rate,
                           const char *country, const char *host, int group) {
        // Whole rates as integers, as the panel's admin forms store them.
        const Json rateValue = rate == double(qint64(rate)) ? Json(qint64(rate)) : Json(rate);
        return Json{{"id", id},           {"name", name},        {"type", type},
                    {"tags", std::move(tags)}, {"rate", rateValue}, {"is_online", online},
                    {"country", country}, {"host", host},        {"group_id", Json::array({group})}};
    };
    // The tickets mention lines by these names (日本 02, 香港 01, 法国 12), and the rates 1, 1.5, 2 and
    // 0.8 of group 1 are the ones trafficLog writes for the demo account. Renaming a line or
    // changing its rate leaves those texts and rows behind.
    return Json::array({
        server(1, "香港 01", "vless", Json::array({"香港", "IPLC"}), 1, 1, "HK", "hk01.vexil.test", 1),
        server(2, "🇯🇵 日本 02", "vmess", Json::array({"日本"}), 1, 1, "JP", "jp02.vexil.test", 1),
        server(3, "美国 03 流媒体", "trojan", Json::array({"美国", "流媒体"}), 1, 1.5, "US", "us03.vexil.test", 1),
        server(4, "新加坡 04", "shadowsocks", Json::array({"新加坡"}), 1, 1, "SG", "sg04.vexil.test", 1),
        server(5, "台湾 05", "hysteria2", Json::array({"台湾", "游戏"}), 1, 2, "TW", "tw05.vexil.test", 1),
        server(6, "韩国 06", "tuic", Json::array({"韩国"}), 1, 0.8, "KR", "kr06.vexil.test", 1),
        server(7, "英国 07", "vless", Json::array({"英国"}), 0, 1, "GB", "uk07.vexil.test", 1),
        server(11, "德国 11", "vless", Json::array({"德国"}), 1, 1, "DE", "de11.vexil.test", 2),
        server(12, "法国 12", "trojan", Json::array({"法国", "流媒体"}), 1, 1.5, "FR", "fr12.vexil.test", 2),
        server(13, "荷兰 13", "shadowsocks", Json::array({"荷兰"}), 1, 0.5, "NL", "nl13.vexil.test", 2),
    });
}

// Newest first. The contents differ on purpose in form: HTML with bold text and an entity, HTML
// with the other spelling of the line break, and plain text without tags. The last one has null
// instead of a tag list, so a reader has to cope with both.
Json notices(qint64 now)
{
    return Json::array({
        Json{{"id", 3},
             {"title", "新增台湾、韩国线路"},
             {"content", "<p>新增 <b>台湾 05</b>（Hysteria2）与 <b>韩国 06</b>（TUIC）两条线路。<br/>"
                         "游戏加速请优先选择台湾线路。&nbsp;</p>"},
             {"show", 1},
             {"img_url", nullptr},
             {"tags", Json::array({"线路"})},
             {"created_at", now - 3 * kDay},
             {"updated_at", now - 3 * kDay}},
        Json{{"id", 2},
             {"title", "春节期间客服安排"},
             {"content", "<p>春节期间工单回复可能延迟。<br>紧急问题请在工单中注明“紧急”。</p>"},
             {"show", 1},
             {"img_url", nullptr},
             {"tags", Json::array({"公告"})},
             {"created_at", now - 20 * kDay},
             {"updated_at", now - 20 * kDay}},
        Json{{"id", 1},
             {"title", "客户端更新提示"},
             {"content", "请更新到最新版本客户端，以获得更稳定的连接。"},
             {"show", 1},
             {"img_url", nullptr},
             {"tags", nullptr},
             {"created_at", now - 60 * kDay},
             {"updated_at", now - 60 * kDay}},
    });
}

// Id 1 has to stay in this list, because order() writes it as the payment method of each paid
// order.
Json paymentMethods()
{
    // "_checkout" (the simulator's own field) decides what a checkout answers:
    // QR code content (type 0) or a payment page to open (type 1).
    // The first two have no icon: the client draws its own logos for them.
    return Json::array({
        Json{{"id", 1}, {"name", "支付宝"}, {"payment", "AlipayF2F"}, {"icon", ""}, {"handling_fee_fixed", nullptr},
             {"handling_fee_percent", nullptr}, {"_checkout", "qrcode"}},
        // Handling fees: a percentage of the total, and a fixed part in cents.
        Json{{"id", 2}, {"name", "微信支付"}, {"payment", "WechatPayNative"}, {"icon", ""},
             {"handling_fee_fixed", nullptr}, {"handling_fee_percent", 0.6}, {"_checkout", "qrcode"}},
        // An icon the simulator serves itself (a path: answers give it as a link).
        Json{{"id", 3}, {"name", "USDT (TRC20)"}, {"payment", "EPay"}, {"icon", "/assets/usdt.svg"},
             {"handling_fee_fixed", 100}, {"handling_fee_percent", 2.5}, {"_checkout", "page"}},
    });
}

// Fills a complete order record, with null in the fields that do not apply. `total` is stored as
// given, with no check against the plan's price, and a balance amount of 0 becomes null. The
// discount and surplus fields start as null; waitingOrder sets them afterwards.
Json order(int id, int userId, int planId, const char *period, int status, qint64 createdAt, const char *tail,
           qint64 total, qint64 balanceAmount, int type)
{
    // These statuses count as paid: such an order gets a payment method and a paid_at two minutes
    // after its creation, which is also its updated_at. With 0 or 2 the payment fields are null
    // and updated_at equals created_at.
    const bool paid = status == 1 || status == 3 || status == 4;
    return Json{{"id", id},
                {"user_id", userId},
                {"plan_id", planId},
                {"coupon_id", nullptr},
                {"payment_id", paid ? Json(1) : Json(nullptr)},
                {"type", type},
                {"period", period},
                {"trade_no", tradeNo(createdAt, tail)},
                {"callback_no", nullptr},
                {"total_amount", total},
                {"handling_amount", nullptr},
                {"discount_amount", nullptr},
                {"surplus_amount", nullptr},
                {"refund_amount", nullptr},
                {"balance_amount", balanceAmount > 0 ? Json(balanceAmount) : Json(nullptr)},
                {"surplus_order_ids", nullptr},
                {"status", status},
                {"commission_status", 0},
                {"commission_balance", 0},
                {"paid_at", paid ? Json(createdAt + 120) : Json(nullptr)},
                {"created_at", createdAt},
                {"updated_at", paid ? createdAt + 120 : createdAt}};
}

// The demo account's waiting order: plan 1 left for plan 3 with a coupon
// (10 % off), priced as a panel prices it when it is placed: the coupon's
// discount first, then the unused part of the plan-1 quarter it paid for last
// as surplus.
Json waitingOrder(qint64 now, const Json &lastQuarter)
{
    // Two hours old, so it is the demo account's most recent order.
    const qint64 placedAt = now - 2 * 3600;
    // Has to equal plan 3's quarter_price.
    const qint64 price = 2200;
    // The quarter was paid about 67 days ago and the plan has 23 days left, which together make
    // the 90 days it covers. Moving the order's date without kDemoDaysLeft would break that sum.
    // paid_at is read as a number, so lastQuarter must have a paid status: reading null this way
    // throws.
    const qint64 surplus = surplusValue(lastQuarter["total_amount"].get<qint64>(), lastQuarter["paid_at"].get<qint64>(),
                                        "quarter_price", now + kDemoDaysLeft * kDay, placedAt);
    // The coupon takes 2200 / 10 = 220, which leaves 1980 for the surplus to be set against.
    const OrderAmounts amounts = orderAmounts(price, price / 10, surplus, 0);
    // Status 0 leaves the payment method and paid_at null.
    Json waiting = order(6, 1, 3, "quarter_price", 0, placedAt, "74390125", amounts.total, 0, 3);
    // The panel's coupon record; the simulator keeps none.
    waiting["coupon_id"] = 1;
    // The record keeps the discount and surplus that orderAmounts returned, not the values passed
    // in, so they belong to the same calculation as the total.
    waiting["discount_amount"] = amounts.discount;
    waiting["surplus_amount"] = amounts.surplus > 0 ? Json(amounts.surplus) : Json();
    // The amount and the list of orders it came from go together: [3] beside a positive surplus,
    // null beside none.
    waiting["surplus_order_ids"] = amounts.surplus > 0 ? Json::array({lastQuarter["id"]}) : Json();
    return waiting;
}

Json orders(qint64 now)
{
    // Built apart from the list because it is used twice, as an entry and as the source of the
    // waiting order's surplus. Both uses then agree on id, amount and payment time.
    const Json lastQuarter = order(3, 1, 1, "quarter_price", 3, now - 67 * kDay, "55120986", 4200, 0, 2);
    // Dates here and expired_at in users() fit together: a year paid 65 days ago leaves account 2
    // its 300 days, a 30-day month paid 40 days ago ended 10 days ago for account 3, and a half
    // year of 182 days paid 40 days ago leaves account 4 its 142. Move one side and the other has
    // to follow.
    return Json::array({
        order(1, 1, 1, "month_price", 3, now - 97 * kDay, "31457204", 1500, 0, 1),
        order(2, 1, 2, "year_price", 4, now - 70 * kDay, "80912375", 30000, 0, 3),
        lastQuarter,
        order(4, 1, 1, "reset_price", 3, now - 20 * kDay, "66803412", 1000, 0, 4),
        order(5, 1, 2, "year_price", 2, now - 9 * kDay, "20947731", 30000, 0, 3),
        // The next purchase is refused until this one is paid or cancelled.
        waitingOrder(now, lastQuarter),
        order(7, 2, 2, "year_price", 3, now - 65 * kDay, "19283746", 30000, 0, 1),
        order(8, 3, 3, "month_price", 3, now - 40 * kDay, "56473829", 800, 0, 1),
        // The second account: two paid orders, nothing waiting.
        order(9, 4, 2, "quarter_price", 3, now - 150 * kDay, "62815037", 8500, 0, 1),
        order(10, 4, 2, "half_year_price", 3, now - 40 * kDay, "90462158", 16000, 0, 2),
    });
}

// The replies come from user 2, the administrator. is_me is stored as seen by the ticket's owner,
// not worked out for whoever asks. A ticket's updated_at repeats the time of its last message, and
// each message repeats its ticket's id, so a new reply needs both kept in step.
Json tickets(qint64 now)
{
    return Json::array({
        Json{{"id", 12},
             {"user_id", 1},
             {"subject", "日本线路晚上速度慢"},
             {"level", 1},
             {"status", 0},
             {"reply_status", 1},
             {"created_at", now - 3 * kDay},
             {"updated_at", now - 2 * kDay},
             {"message", Json::array({
                             Json{{"id", 40}, {"user_id", 1}, {"ticket_id", 12}, {"is_me", true},
                                  {"message", "晚上八点以后日本 02 线路很慢，经常打不开网页。"},
                                  {"created_at", now - 3 * kDay}, {"updated_at", now - 3 * kDay}},
                             Json{{"id", 41}, {"user_id", 2}, {"ticket_id", 12}, {"is_me", false},
                                  {"message", "您好，晚高峰期间请优先使用香港 01 线路，我们正在为日本节点扩容。"},
                                  {"created_at", now - 2 * kDay}, {"updated_at", now - 2 * kDay}},
                         })}},
        Json{{"id", 9},
             {"user_id", 1},
             {"subject", "申请发票"},
             {"level", 0},
             {"status", 1},
             {"reply_status", 1},
             {"created_at", now - 60 * kDay},
             {"updated_at", now - 58 * kDay},
             {"message", Json::array({
                             Json{{"id", 30}, {"user_id", 1}, {"ticket_id", 9}, {"is_me", true},
                                  {"message", "请为上个月的订单开具电子发票。"}, {"created_at", now - 60 * kDay},
                                  {"updated_at", now - 60 * kDay}},
                             Json{{"id", 31}, {"user_id", 2}, {"ticket_id", 9}, {"is_me", false},
                                  {"message", "已发送到您的注册邮箱，请查收。"}, {"created_at", now - 58 * kDay},
                                  {"updated_at", now - 58 * kDay}},
                         })}},
        Json{{"id", 14},
             {"user_id", 4},
             {"subject", "法国线路无法观看流媒体"},
             {"level", 2},
             {"status", 0},
             {"reply_status", 1},
             {"created_at", now - 1 * kDay},
             {"updated_at", now - 6 * 3600},
             {"message", Json::array({
                             Json{{"id", 50}, {"user_id", 4}, {"ticket_id", 14}, {"is_me", true},
                                  {"message", "法国 12 线路打开视频网站提示地区不可用。"},
                                  {"created_at", now - 1 * kDay}, {"updated_at", now - 1 * kDay}},
                             Json{{"id", 51}, {"user_id", 2}, {"ticket_id", 14}, {"is_me", false},
                                  {"message", "您好，该线路的解锁已修复，请重新连接后再试。"},
                                  {"created_at", now - 6 * 3600}, {"updated_at", now - 6 * 3600}},
                         })}},
    });
}

// A month and a half of days, so the current billing cycle never holds all
// of it: each day one record per server used, at that server's rate.
Json trafficLog(qint64 now)
{
    // Gives 95 rows: 75 for account 1 and 20 for account 4. The two accounts are mixed day by day,
    // so a reader has to filter by user_id.
    Json rows = Json::array();
    // Rows carry the start of their day, not the time of use, so the rows of one day share the
    // same record_at.
    const qint64 today = dayStart(now);
    // Runs backwards from today, which puts the newest rows first.
    for (int day = 0; day < 45; ++day) {
        const qint64 at = today - day * kDay;
        // Mixed daily volumes so that charts have something to show.
        const qint64 down = (180 + (day * 137) % 900) * kMiB;
        // Worked out for day 4: 4 * 137 = 548, so down is 180 + 548 = 728 MiB, and up is a twelfth
        // of that plus 5 MiB, about 65.7 MiB. The remainder by 900 keeps down between 180 and 1079
        // MiB. No random source is involved, so the same day number gives the same volumes on each
        // run.
        const qint64 up = down / 12 + (day % 3) * 5 * kMiB;
        rows.push_back(Json{{"user_id", 1}, {"u", up}, {"d", down}, {"record_at", at}, {"server_rate", 1}});
        // Days 1, 4, 7 and so on add a second row at another rate. Day totals therefore have to be
        // summed over several rows, and a charged total differs from the raw one.
        if (day % 3 == 1) {
            rows.push_back(Json{{"user_id", 1}, {"u", up / 4}, {"d", down / 3}, {"record_at", at}, {"server_rate", 1.5}});
        }
        // Days 2, 7, 12 and so on, with a fixed volume at the double rate.
        if (day % 5 == 2) {
            rows.push_back(Json{{"user_id", 1}, {"u", 40 * kMiB}, {"d", 610 * kMiB}, {"record_at", at}, {"server_rate", 2}});
        }
        // Days 4, 11, 18 and so on. The odd bytes keep the volume off a whole MiB, and with the
        // 0.8 rate the charged amount is not a whole number of bytes, which brings rounding into
        // play. Day 4 also matches the 1.5 rule, so it has three rows for this account.
        if (day % 7 == 4) {
            rows.push_back(Json{{"user_id", 1}, {"u", 3 * kMiB + 333}, {"d", 95 * kMiB + 777}, {"record_at", at},
                                {"server_rate", 0.8}});
        }
        // The second account uses one line at the standard rate.
        if (day < 20) {
            // Older days weigh more here: 300 MiB today, 509 MiB on day 19, and nothing before
            // that.
            rows.push_back(Json{{"user_id", 4}, {"u", 12 * kMiB}, {"d", (300 + day * 11) * kMiB}, {"record_at", at},
                                {"server_rate", 1}});
        }
    }
    return rows;
}

// Both codes belong to account 1, below the limit of 5 that the site settings give as
// invite_gen_limit. The other accounts start with none.
Json inviteCodes(qint64 now)
{
    return Json::array({
        Json{{"id", 5}, {"user_id", 1}, {"code", "Vx8k2QmR"}, {"status", 0}, {"pv", 12},
             {"created_at", now - 150 * kDay}, {"updated_at", now - 150 * kDay}},
        Json{{"id", 6}, {"user_id", 1}, {"code", "Hm4Tz9Lp"}, {"status", 0}, {"pv", 3},
             {"created_at", now - 30 * kDay}, {"updated_at", now - 30 * kDay}},
    });
}

// The demo account's commission as board panels keep it (v2_commission_log):
// a row is written only once the commission is paid out, with the invitee's
// order and the share. Twenty-three paid rows of three invitees, newest first
// by id, and three orders whose commission is still waiting (status 0 here,
// the simulator's own mark: the panels count those from the orders, as
// "pending", and list none of them).
Json commissionLog(qint64 now)
{
    Json log = Json::array();
    // The share is a tenth of the order, the same 10 percent that the site settings and account 1
    // give as commission_rate. An order of 19500 pays 1950. The amounts used below divide by ten
    // without a remainder, so the integer division loses nothing.
    const auto entry = [&log](qint64 id, int invitee, qint64 at, const char *tail, qint64 order, int status) {
        log.push_back(Json{{"id", id}, {"invite_user_id", 1}, {"user_id", invitee}, {"trade_no", tradeNo(at, tail)},
                           {"order_amount", order}, {"get_amount", order / 10}, {"status", status},
                           {"created_at", at}, {"updated_at", at}});
    };
    // Together with id 30 below, the waiting rows stand for shares of 1950 + 1520 + 700 = 4170
    // cents.
    entry(36, 5, now - 2 * kDay, "31415926", 19500, 0);
    entry(35, 4, now - 3 * kDay, "27182818", 15200, 0);
    entry(34, 3, now - 4 * kDay, "11223344", 7000, 1);
    entry(33, 5, now - 25 * kDay, "99887766", 24000, 1);
    entry(32, 4, now - 33 * kDay, "44556677", 3500, 1);
    entry(31, 3, now - 40 * kDay, "12312312", 15000, 1);
    // A waiting row placed between paid ones, so that leaving out just the top of the list does
    // not remove all waiting rows.
    entry(30, 3, now - 41 * kDay, "55667788", 7000, 0);
    // Prices that exist in plans(): plan 1's month, quarter, half year and year, then plan 2's
    // month.
    static const qint64 kOrderAmounts[] = {1500, 4200, 8000, 15000, 3000};
    // Adds the 19 paid rows that, with the four above, make 23.
    for (int i = 0; i < 19; ++i) {
        // Runs from 29 down to 11, continuing below the ids written by hand, so no id occurs
        // twice.
        const qint64 id = 29 - i;
        // Each step goes 11 days further back, starting 47 days ago and so behind the rows above.
        // The extra hours, 0 to 4, vary the time of day but are far too small to upset the
        // newest-first order.
        const qint64 at = now - (47 + 11 * i) * kDay - (i % 5) * 3600;
        // Id 29 gives 50003973 and id 11 gives 50001507. A tail derived from the id is unique
        // within the loop and the same on each run, as random digits would not be.
        const std::string tail = QStringLiteral("%1").arg(50000000 + id * 137, 8, 10, QLatin1Char('0')).toStdString();
        // Invitees repeat after three rows and amounts after five, so the same pairing returns
        // only after 15. The text behind c_str() lives until the end of this pass, and tradeNo has
        // copied it by then.
        entry(id, 3 + i % 3, at, tail.c_str(), kOrderAmounts[i % 5], 1);
    }
    return log;
}

} // namespace

// The one part of the data set that depends on the kind of panel. demoDataSet goes through this
// function too, so asking for the lines alone gives the same list as the full set.
Json demoServers(bool v2board)
{
    return v2board ? v2boardDemoServers() : servers();
}

// `nowSec` is in Unix seconds; milliseconds would push the dates far into the future. It is handed
// to the builders as it is instead of each reading the clock, which keeps order times and expiry
// dates consistent with each other.
Json demoDataSet(qint64 nowSec, bool v2board)
{
    // A braced list of pairs becomes a JSON object only while each entry is a pair that starts
    // with a text; one entry of another shape would turn the whole list into an array.
    Json site = {
        {"app_name", "Orba加速 Demo"},
        {"app_description", "panel-sim demo panel"},
        {"app_url", "https://panel.vexil.test"},
        {"official_url", "https://www.vexil.test/"},
        {"tos_url", "https://www.vexil.test/tos"},
        {"currency", "CNY"},
        {"currency_symbol", "¥"},
        {"is_email_verify", 1},
        {"is_invite_force", 0},
        {"is_recaptcha", 0},
        {"email_whitelist_suffix", Json::array({"gmail.com", "qq.com", "163.com", "outlook.com", "example.com"})},
        {"invite_gen_limit", 5},
        {"commission_rate", 10},
        {"windows_version", "6.1.2"},
        {"windows_download_url", "https://www.vexil.test/download/VEXIL-6.1.2-setup.exe"},
        {"macos_version", "6.1.2"},
        {"macos_download_url", "https://www.vexil.test/download/VEXIL-6.1.2-arm64.dmg"},
    };
    // The names at this level are what mergeSeed matches, so a seed that spells one differently
    // adds a new section and leaves the demo one in place.
    return Json{
        {"site", std::move(site)},
        {"users", users(nowSec)},
        {"plans", plans(nowSec)},
        {"servers", demoServers(v2board)},
        {"notices", notices(nowSec)},
        {"payment_methods", paymentMethods()},
        {"orders", orders(nowSec)},
        {"tickets", tickets(nowSec)},
        {"traffic_log", trafficLog(nowSec)},
        {"invite_codes", inviteCodes(nowSec)},
        {"commission_log", commissionLog(nowSec)},
    };
}

// Works on the top level only: a seed with a `users` array of one account leaves that single
// account, while plans, orders and the rest stay as they were. Kept sections may then refer to ids
// the seed no longer has. `base` is taken by value, so the caller's own object is unchanged unless
// it was moved in. An empty seed returns the base as it is.
Json mergeSeed(Json base, const Json &seed)
{
    for (auto it = seed.begin(); it != seed.end(); ++it) {
        // Replaces the value whole, without merging into it. A seed `site` with just an app_name
        // loses the currency and the other settings, and a null in the seed overwrites as well.
        base[it.key()] = it.value();
    }
    return base;
}

} // namespace panelsim
