import QtQuick

// A payment method's logo: ours for Alipay and WeChat Pay, the panel's own
// picture when it gives an address, else a neutral card.
Item {
    id: icon
    property string kind: "neutral"
    property string url
    // The panel's picture did not load: the neutral card stands in.
    property bool remoteFailed: false

    implicitHeight: 22.4
    implicitWidth: Math.min(76.8, image.paintedWidth > 0 ? image.paintedWidth : 22.4)
    Image {
        id: image
        height: parent.height
        width: 76.8
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        sourceSize.height: 45
        asynchronous: true
        source: icon.kind === "alipay" ? "images/ic_payment_alipay.svg"
              : icon.kind === "wechat" ? "images/ic_payment_wechat.svg"
              : icon.kind === "remote" && !icon.remoteFailed ? icon.url
              : "images/ic_payment_other.svg"
        Accessible.ignored: true
        onStatusChanged: if (status === Image.Error && icon.kind === "remote") icon.remoteFailed = true
    }
}
