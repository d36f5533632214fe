#!/usr/bin/env python3
"""A keyboard-only user with a screen reader: the real program against the
demo panel, keys through xdotool, and every answer read from the AT-SPI tree
(the focused object's role, name and actions) and from the screen (its focus
ring). Each screen group's Tab cycle is compared with the table below."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import Session, actions, describe, role_of, walk, wait_for  # noqa: E402

BUTTON, TAB, TEXT, PASSWORD, ITEM, LIST = "push button", "page tab", "text", "password text", "menu item", "list"
RADIO, CHECK = "radio button", "check box"

# One full Tab cycle per screen, from where the screen puts the focus; a name
# is matched by its beginning where it carries the account's figures.
CYCLES = {
    "sign-in": [(TEXT, "邮箱"), (PASSWORD, "密码"), (BUTTON, "显示密码"), (BUTTON, "下一步"),
                (BUTTON, "WWW.VEXIL.TEST"), (BUTTON, "返回"), (BUTTON, "创建账号")],
    "registration": [(TEXT, "电子邮箱"), (BUTTON, "选择邮箱域名，"), (TEXT, "邮箱验证码"), (BUTTON, "发送验证码"),
                     (PASSWORD, "密码"), (BUTTON, "显示密码"), (PASSWORD, "确认密码"), (BUTTON, "显示密码"),
                     (TEXT, "邀请人（选填）"), (BUTTON, "创建账号"), (BUTTON, "返回"), (BUTTON, "登录")],
    "home": [(BUTTON, "当前线路，"), (BUTTON, "查看流量明细，"), (BUTTON, "连接"), (BUTTON, "打开域名 DEMO.VEXIL.TEST"),
             (TAB, "网络"), (TAB, "我的"), (BUTTON, "刷新首页")],
    "lines": [(BUTTON, ""), (BUTTON, "检测线路"), (BUTTON, "TCP 检测"), (BUTTON, "关闭"), (TAB, "全部")],
    "account tab": [(TAB, "我的"), (BUTTON, "刷新我的页面"), (BUTTON, "账号头像 "), (BUTTON, "管理"), (BUTTON, "余额 "),
                    (BUTTON, "佣金 "), (BUTTON, "转换套餐"), (BUTTON, "续费"), (BUTTON, "我的邀请"),
                    (BUTTON, "我的订单"), (BUTTON, "流量明细"), (BUTTON, "客服支持（售前和售后）"), (BUTTON, "退出"),
                    (TAB, "网络")],
    "tickets": [(BUTTON, "返回"), (BUTTON, "日本线路晚上速度慢，进行中，"), (BUTTON, "申请发票，已完结，")],
    "ticket": [(TEXT, "输入消息"), (BUTTON, "发送"), (BUTTON, "返回"), (BUTTON, "完结")],
    "close dialog": [(BUTTON, "确认完结"), (BUTTON, "取消")],
    "tickets, none open": [(BUTTON, "返回"), (BUTTON, "新增聊天"), (BUTTON, "日本线路晚上速度慢，已完结，"),
                           (BUTTON, "申请发票，已完结，")],
    "new ticket sheet": [(TEXT, "标题"), (TEXT, "查询内容"), (BUTTON, "取消"), (BUTTON, "提交")],
    "password": [(PASSWORD, "目前密码"), (BUTTON, "显示密码"), (PASSWORD, "新密码"), (BUTTON, "显示密码"),
                 (PASSWORD, "确认新密码"), (BUTTON, "显示密码"), (BUTTON, "更新密码"), (BUTTON, "返回")],
    "invitations": [(BUTTON, "返回"), (BUTTON, "转入佣金到账户余额"), (BUTTON, "复制邀请码"), (BUTTON, "载入更多佣金记录")],
    # "确认转入" waits for an amount; "全部转入" stands above the field.
    "transfer sheet": [(TEXT, "转入金额"), (BUTTON, "取消"), (BUTTON, "全部转入")],
    # Only the chosen period tab is a Tab stop (arrows move the choice), and
    # a plan without the chosen period has no subscribe button to reach.
    "plans": [(BUTTON, "返回"), (TAB, "3年"), (BUTTON, "立即订阅 ¥750.0 (3年)")],
    "plans, a quarter": [(TAB, "3个月"), (BUTTON, "立即订阅 ¥42.0 (3个月)"), (BUTTON, "立即订阅 ¥85.0 (3个月)"),
                         (BUTTON, "立即订阅 ¥22.0 (3个月)"), (BUTTON, "返回")],
    "purchase sheet": [(RADIO, "3个月"), (BUTTON, "取消"), (BUTTON, "下单")],
    "orders": [(BUTTON, "返回"), (CHECK, "全部"), (CHECK, "待支付"), (CHECK, "已完成"), (CHECK, "已取消"),
               (CHECK, "已退款"), (BUTTON, "轻量套餐 (3个月)，CN¥ 8.85，下单时间 "),
               (BUTTON, "高级套餐 (1年)，CN¥ 300.00，下单时间 "), (BUTTON, "基础套餐 (重置流量)，CN¥ 10.00，下单时间 "),
               (BUTTON, "基础套餐 (3个月)，CN¥ 42.00，下单时间 "), (BUTTON, "高级套餐 (1年)，CN¥ 300.00，下单时间 "),
               (BUTTON, "基础套餐 (1个月)，CN¥ 15.00，下单时间 ")],
    "order detail": [(BUTTON, "向下拖动关闭详情"), (BUTTON, "关闭详情"), (BUTTON, "取消订单"), (BUTTON, "去支付")],
    "traffic": [(BUTTON, "返回"), (BUTTON, "刷新流量明细"), (BUTTON, "重置流量")],
}
PRESSABLE = {BUTTON, TAB, ITEM}
FOCUS_RING = (0x33, 0x66, 0xFF)

def is_ring(rgb):
    return all(abs(c - r) <= 10 for c, r in zip(rgb, FOCUS_RING))


def is_white(rgb):
    return min(rgb) >= 250


failures = []
orders = {}


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


class Walk:
    def __init__(self, session):
        self.s = session
        import pyatspi
        self.pyatspi = pyatspi
        self.shot_index = 0

    def focused_objects(self):
        focused = self.pyatspi.STATE_FOCUSED
        return [a for a in walk(self.s.app_acc) if a.getState().contains(focused)]

    def focused(self):
        """The innermost focused object (a list's row rather than the list)."""
        objects = self.focused_objects()
        return objects[-1] if objects else None

    def wait_focus(self, role, name, timeout=15):
        def match():
            a = self.focused()
            return a is not None and role_of(a) == role and a.name.startswith(name)
        try:
            wait_for("focus on %s %r" % (role, name), match, timeout)
        except AssertionError:
            a = self.focused()
            check(False, "focus should be on %s %r, is on %s" % (role, name, describe(a) if a else None))
            return False
        return True

    def grab(self):
        """The whole virtual screen as rows of RGB bytes."""
        import subprocess
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.s.env, check=True,
                              capture_output=True).stdout
        # P6\n<w> <h>\n255\n<pixels>
        parts = data.split(b"\n", 3)
        w, h = (int(x) for x in parts[1].split())
        return w, h, parts[3]

    def ring_pixels(self, focused, unfocused, box):
        """Pixels around the control that show the ring and stop showing it
        once the focus has moved on: the accent line, or the white line inside
        it where the control itself has the accent colour."""
        w, h, before = focused
        after = unfocused[2]
        x0, y0, x1, y1 = (max(0, box[0]), max(0, box[1]), min(w, box[2]), min(h, box[3]))
        n = 0
        for y in range(y0, y1):
            start, end = (y * w + x0) * 3, (y * w + x1) * 3
            was, now = before[start:end], after[start:end]
            if was == now:
                continue
            for i in range(0, len(was), 3):
                ring_before, ring_after = is_ring(was[i:i + 3]), is_ring(now[i:i + 3])
                if (ring_before and not ring_after) or (is_white(was[i:i + 3]) and ring_after):
                    n += 1
        return n

    def box_of(self, acc):
        e = acc.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        grow = 16 if role_of(acc) in (TEXT, PASSWORD) else 8
        return (e.x - grow, e.y - grow, e.x + e.width + grow, e.y + e.height + grow)

    def cycle(self, group):
        """Tab round the screen once: the order, each stop's role, name and
        press action, and its ring (drawn while focused, gone after)."""
        expected = CYCLES[group]
        seen = []
        time.sleep(0.6)
        for i in range(len(expected) + 1):
            acc = self.focused()
            role, name = describe(acc) if acc else (None, None)
            want = expected[i % len(expected)]
            seen.append((role, name))
            ok = role == want[0] and name is not None and name.startswith(want[1])
            check(ok, "%s: stop %d should be %s %r, is %s %r" % (group, i, want[0], want[1], role, name))
            if not ok:
                break
            if i < len(expected):
                if role in PRESSABLE:
                    check("Press" in actions(acc), "%s: %r offers no press action" % (group, name))
                box = self.box_of(acc)
                time.sleep(0.3)  # the ring is drawn a frame after the focus moves
                before = self.grab()
                self.s.key("Tab")
                self.wait_moved(acc)
                after = self.grab()
                ring = self.ring_pixels(before, after, box)
                check(ring >= 12, "%s: %r shows no focus ring (%d ring pixels go when the focus moves on)"
                      % (group, name, ring))
        orders[group] = [n for _, n in seen[:len(expected)]]
        # Shift+Tab goes back the same way.
        self.s.key("shift+Tab")
        time.sleep(0.35)
        back = self.focused()
        want = expected[-1]
        check(back is not None and role_of(back) == want[0] and back.name.startswith(want[1]),
              "%s: Shift+Tab from the first stop should reach %r, reached %s"
              % (group, want[1], describe(back) if back else None))
        self.s.key("Tab")
        time.sleep(0.35)

    def press(self, key, role, name, timeout=15):
        """A key, and where the focus must land after it."""
        self.s.key(key)
        return self.wait_focus(role, name, timeout)

    def open_and_cycle(self, opener, lands, group):
        """Tab to a control, open what it opens with Enter, land where that
        puts the focus, and Tab round it."""
        self.tab_to(*opener)
        self.press("Return", *lands, timeout=20)
        time.sleep(1)
        self.cycle(group)

    def wait_moved(self, acc, timeout=15):
        """Until the focus has left acc (a busy machine takes its time)."""
        old = (describe(acc), self.box_of(acc))
        def moved():
            now = self.focused()
            return now is not None and (describe(now), self.box_of(now)) != old
        try:
            wait_for("the focus to move on", moved, timeout)
        except AssertionError:
            pass  # the cycle's next comparison names what is wrong
        time.sleep(0.3)

    def tab_to(self, role, name, limit=40):
        for _ in range(limit):
            a = self.focused()
            if a is not None and role_of(a) == role and a.name.startswith(name):
                return True
            self.s.key("Tab")
            time.sleep(0.2)
        check(False, "no %s %r reached by Tab" % (role, name))
        return False

    def dialog_open(self, name):
        """The focused control sits inside a dialog of that name."""
        at = self.focused()
        while at is not None:
            if role_of(at) == "dialog" and at.name == name:
                return True
            at = at.parent
        return False


def run(w):
    s = w.s
    # ---- Sign-in ----
    w.wait_focus(TEXT, "邮箱", 60)
    w.cycle("sign-in")
    w.tab_to(BUTTON, "显示密码")
    w.press("Return", BUTTON, "隐藏密码")
    w.press("space", BUTTON, "显示密码")

    # ---- Registration ----
    w.tab_to(BUTTON, "创建账号")
    w.press("Return", TEXT, "电子邮箱")
    w.cycle("registration")
    w.tab_to(BUTTON, "选择邮箱域名，")
    w.press("space", ITEM, "")
    check(w.dialog_open(""), "the domain list does not hold the focus")
    s.key("Down")
    time.sleep(0.3)
    w.press("Escape", BUTTON, "选择邮箱域名，")
    w.tab_to(BUTTON, "登录")
    s.key("Return")

    # ---- Home ----
    w.wait_focus(TEXT, "邮箱")
    s.type("demo@example.com")
    w.press("Return", PASSWORD, "密码")
    s.type("demo-password")
    w.press("Return", BUTTON, "当前线路，", 30)
    time.sleep(2)  # the account's figures land
    w.cycle("home")

    # ---- Lines ----
    s.key("Return")
    try:
        wait_for("the line rows", lambda: w.focused() is not None and "，在线，" in w.focused().name, 30)
    except AssertionError:
        raise AssertionError("the lines open on %s, not on a row" % (describe(w.focused()) if w.focused() else None,))
    first_row = w.focused().name
    w.cycle("lines")
    s.key("Down")
    wait_for("the next row", lambda: w.focused() is not None and w.focused().name != first_row
             and "，在线，" in w.focused().name, 10)
    orders["lines"][0] = first_row + " (the list's current row; Up and Down move it)"
    w.press("Escape", BUTTON, "当前线路，", 20)

    # ---- Account tab ----
    w.tab_to(TAB, "我的")
    w.press("space", TAB, "我的")
    time.sleep(2)
    w.cycle("account tab")

    # ---- Tickets ----
    w.open_and_cycle((BUTTON, "客服支持（售前和售后）"), (BUTTON, "返回"), "tickets")
    w.open_and_cycle((BUTTON, "日本线路晚上速度慢，进行中，"), (TEXT, "输入消息"), "ticket")
    w.tab_to(BUTTON, "完结")
    w.press("Return", BUTTON, "确认完结")
    check(w.dialog_open("确认完结工单？"), "the close question is not the focused dialog")
    w.cycle("close dialog")
    w.press("Escape", BUTTON, "完结")
    # Space inside the dialog answers it, never the control behind the dim.
    w.press("Return", BUTTON, "确认完结")
    w.press("Tab", BUTTON, "取消")
    w.press("space", BUTTON, "完结")  # still open: "完结" is still offered
    w.press("Return", BUTTON, "确认完结")
    # Enter takes the default answer; with the reply bar gone the keys land on "返回".
    w.press("Return", BUTTON, "返回", 20)
    w.press("Return", BUTTON, "返回", 20)  # back in the list
    time.sleep(1)
    w.cycle("tickets, none open")

    # ---- A new ticket ----
    w.open_and_cycle((BUTTON, "新增聊天"), (TEXT, "标题"), "new ticket sheet")
    w.press("Escape", BUTTON, "新增聊天")
    w.press("space", TEXT, "标题")
    s.type("keyboard only")
    w.press("Tab", TEXT, "查询内容")
    s.type("written without a mouse")
    w.press("Tab", BUTTON, "取消")  # leaves the several-line field
    w.press("Tab", BUTTON, "提交")
    s.key("Return")
    # The new ticket is open, so "新增聊天" went: the keys land on the way back.
    w.wait_focus(BUTTON, "返回", 20)
    wait_for("the new ticket in the list",
             lambda: any(a.name.startswith("keyboard only，进行中") for a in walk(s.app_acc)), 20)
    w.press("Return", TAB, "我的", 20)  # back on the account tab, on its tab button

    # ---- Password ----
    w.open_and_cycle((BUTTON, "管理"), (PASSWORD, "目前密码"), "password")
    w.tab_to(BUTTON, "返回")
    w.press("Return", TAB, "我的", 20)

    # ---- Plans and the purchase sheet ----
    w.open_and_cycle((BUTTON, "转换套餐"), (BUTTON, "返回"), "plans")
    w.tab_to(TAB, "3年")
    for _ in range(4):  # 3年 → 2年 → 1年 → 6个月 → 3个月
        s.key("Right")
        time.sleep(0.3)
    w.wait_focus(TAB, "3个月")
    w.cycle("plans, a quarter")
    w.open_and_cycle((BUTTON, "立即订阅 ¥42.0 (3个月)"), (RADIO, "3个月"), "purchase sheet")
    w.tab_to(RADIO, "3个月")
    s.key("Down")
    wait_for("the next period", lambda: w.focused() is not None and role_of(w.focused()) == RADIO
             and w.focused().name != "3个月", 10)
    moved_to = w.focused().name
    CYCLES["purchase sheet, another period"] = [(RADIO, moved_to), (BUTTON, "取消"), (BUTTON, "下单")]
    w.cycle("purchase sheet, another period")
    w.press("Escape", BUTTON, "立即订阅 ¥", 20)
    w.tab_to(BUTTON, "返回")
    w.press("Return", BUTTON, "转换套餐", 20)

    # ---- Orders, an order's detail, the traffic details ----
    w.open_and_cycle((BUTTON, "我的订单"), (BUTTON, "返回"), "orders")
    w.open_and_cycle((BUTTON, "轻量套餐 (3个月)，CN¥ 8.85，"), (BUTTON, "向下拖动关闭详情"), "order detail")
    w.press("Escape", BUTTON, "轻量套餐 (3个月)，CN¥ 8.85，")
    w.tab_to(BUTTON, "返回")
    w.press("Return", TAB, "我的", 20)  # the account tab again, on its tab button
    w.open_and_cycle((BUTTON, "流量明细"), (BUTTON, "返回"), "traffic")
    w.press("Return", TAB, "我的", 20)

    # ---- Invitations and the transfer sheet ----
    w.open_and_cycle((BUTTON, "我的邀请"), (BUTTON, "返回"), "invitations")
    w.open_and_cycle((BUTTON, "转入佣金到账户余额"), (TEXT, "转入金额"), "transfer sheet")
    w.press("Escape", BUTTON, "转入佣金到账户余额")


def main():
    bin_dir = os.environ.get("VEXIL_BIN_DIR") or sys.argv[1]
    session = Session(bin_dir)
    try:
        # Sheets and pages arrive at once: no step waits on a slide.
        session.start({"VEXIL_REDUCED_MOTION": "1"})
        run(Walk(session))
    except Exception as e:  # a step that could not even be tried
        check(False, "%s: %s" % (type(e).__name__, e))
    finally:
        if failures:
            print(session.log_text()[-3000:])
        session.stop()
    for group, order in orders.items():
        print("%s: %s" % (group, " → ".join(order)))
    if failures:
        for what in failures:
            print("FAILED: " + what)
        print("%d failure(s)" % len(failures))
        return 1
    print("all screens walked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
