"""The four kinds of paper a Taiwanese user photographs, laid out as they are printed: the
electronic-invoice proof, the cash-register invoice, the plain shop receipt (no invoice number)
and a dense A4 invoice page. Each gives the ink coverage, where its invoice number lies and the
printed facts (number, period, total)."""

from print_tools import Slip

SHOPS = ["好日子超商 仁愛門市", "全心便利商店 民生店", "晨光早餐店", "阿財小吃部", "大同文具行", "松山生活百貨",
         "春水茶堂 台中店", "鄰里超市 永和店", "小林五金行", "老張牛肉麵", "綠洲書店", "美麗藥妝 板橋店",
         "青山咖啡館", "福利鮮果行", "日日麵包坊", "和平藥局"]
ITEMS = ["御飯糰 鮪魚", "茶葉蛋", "鮮奶茶 大", "美式咖啡 中", "無糖綠茶", "衛生紙 12入", "洗衣精 補充包",
         "珍珠奶茶", "雞腿便當", "排骨便當", "滷肉飯", "牛肉麵", "水餃 10顆", "雞蛋布丁", "蘋果 2入",
         "香蕉 1串", "礦泉水 600ml", "原子筆 藍", "筆記本 A5", "電池 3號 4入", "口罩 50入", "洋芋片",
         "巧克力", "白吐司", "豆漿 無糖", "蛋餅", "蘿蔔糕", "拿鐵 大杯", "烏龍茶", "鍋燒意麵", "燙青菜",
         "貢丸湯", "影印 A4", "折疊雨傘", "保鮮盒", "洗髮精", "牙膏", "沐浴乳"]
COMPANIES = ["宏遠資訊股份有限公司", "海青貿易有限公司", "東昇企業社", "立信科技股份有限公司"]
LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"


def _digits(rng, count):
    return "".join(str(int(d)) for d in rng.integers(0, 10, count))


def invoice_facts(rng):
    """A period (ROC year, odd first month), a date inside it, a number and a random code."""
    year = int(rng.integers(113, 116))
    first = int(rng.choice([1, 3, 5, 7, 9, 11]))
    month = first + int(rng.integers(0, 2))
    day = int(rng.integers(1, 29))
    letters = LETTERS[int(rng.integers(0, len(LETTERS)))] + LETTERS[int(rng.integers(0, len(LETTERS)))]
    return {
        "period": "%d年%02d-%02d月" % (year, first, first + 1),
        "year": year, "month": month, "day": day,
        "time": "%02d:%02d:%02d" % (rng.integers(7, 23), rng.integers(0, 60), rng.integers(0, 60)),
        "letters": letters, "digits": _digits(rng, 8), "random": _digits(rng, 4),
        "seller": _digits(rng, 8), "buyer": _digits(rng, 8) if rng.random() < 0.4 else None,
    }


def _items(rng, count):
    picked = rng.choice(len(ITEMS), size=count, replace=False)
    rows = []
    for index in picked:
        quantity = int(rng.choice([1, 1, 1, 2, 3]))
        price = int(rng.integers(1, 40)) * 5
        rows.append((ITEMS[index], quantity, price))
    return rows


def einvoice_proof(rng, px_per_mm, faces):
    facts = invoice_facts(rng)
    items = _items(rng, int(rng.integers(1, 5)))
    total = sum(q * p for _, q, p in items)
    number = "%s-%s" % (facts["letters"], facts["digits"])
    slip = Slip(57, px_per_mm, cjk=faces["cjk"], mono=faces["mono"], bold=faces["bold"])
    slip.gap(2)
    slip.line(SHOPS[int(rng.integers(0, len(SHOPS)))], 4.2, "center", bold=True)
    slip.gap(1)
    slip.line("電子發票證明聯", 5.6, "center", bold=True)
    slip.line(facts["period"], 5.6, "center", bold=True, mark="period")
    slip.line(number, 5.6, "center", bold=True, mark="number")
    slip.gap(0.5)
    slip.pair("%d-%02d-%02d %s" % (facts["year"] + 1911, facts["month"], facts["day"], facts["time"]), "格式 25", 2.8)
    slip.pair("隨機碼 %s" % facts["random"], "總計 %d" % total, 2.8)
    slip.pair("賣方 %s" % facts["seller"], "買方 %s" % facts["buyer"] if facts["buyer"] else "", 2.8)
    slip.gap(1)
    slip.barcode(rng, 6)
    slip.qr_pair(rng, 20)
    slip.line("退貨時請攜帶電子發票證明聯", 2.6, "center")
    slip.rule()
    slip.line("交易明細", 3.0, "center")
    for name, quantity, price in items:
        slip.columns([name, "x%d" % quantity, "%d" % (quantity * price)], [0, 30, -51], 2.8)
    slip.rule()
    slip.pair("合計 %d 項" % len(items), "%d" % total, 3.0)
    slip.line("機號 %s  序號 %s" % (_digits(rng, 3), _digits(rng, 6)), 2.6)
    return {"ink": slip.finish(120), "marks": slip.marks, "number": number, "period": facts["period"], "total": total}


def register_invoice(rng, px_per_mm, faces):
    facts = invoice_facts(rng)
    items = _items(rng, int(rng.integers(2, 7)))
    total = sum(q * p for _, q, p in items)
    spaced = rng.random() < 0.5
    number = "%s-%s" % (facts["letters"], facts["digits"])
    printed = ("%s %s" if spaced else "%s-%s") % (facts["letters"], facts["digits"])
    slip = Slip(76, px_per_mm, cjk=faces["cjk"], mono=faces["mono"], bold=faces["bold"])
    slip.gap(2)
    slip.line(SHOPS[int(rng.integers(0, len(SHOPS)))], 4.0, "center", bold=True)
    slip.line("統一發票(收執聯)", 4.6, "center", bold=True)
    slip.line("中華民國" + facts["period"], 3.8, "center", mark="period")
    slip.line(printed, 5.0, "center", bold=True, mark="number")
    slip.pair("%d/%02d/%02d %s" % (facts["year"], facts["month"], facts["day"], facts["time"][:5]),
              "機 %s" % _digits(rng, 4), 3.0)
    slip.line("賣方統編 %s" % facts["seller"], 3.0)
    slip.rule()
    slip.columns(["品名", "數量", "金額"], [0, 42, -70], 3.0)
    for name, quantity, price in items:
        slip.columns([name, "%d" % quantity, "%dTX" % (quantity * price)], [0, 44, -70], 3.0)
    slip.rule()
    slip.pair("總計", "%d" % total, 3.6, bold=True)
    paid = (total // 100 + 1) * 100
    slip.pair("現金 %d" % paid, "找零 %d" % (paid - total), 3.0)
    slip.gap(1)
    slip.line("序號 %s  收銀員 %s" % (_digits(rng, 5), _digits(rng, 2)), 2.8)
    return {"ink": slip.finish(90), "marks": slip.marks, "number": number, "period": facts["period"], "total": total,
            "printedNumber": printed}


def shop_receipt(rng, px_per_mm, faces):
    items = _items(rng, int(rng.integers(2, 8)))
    total = sum(q * p for _, q, p in items)
    year, month, day = 2024 + int(rng.integers(0, 3)), int(rng.integers(1, 13)), int(rng.integers(1, 29))
    slip = Slip(float(rng.choice([57, 76])), px_per_mm, cjk=faces["cjk"], mono=faces["mono"], bold=faces["bold"])
    right = slip.width / px_per_mm - 6
    slip.gap(2)
    slip.line(SHOPS[int(rng.integers(0, len(SHOPS)))], 4.4, "center", bold=True)
    slip.line(str(rng.choice(["交易明細", "消費明細", "收據", "銷貨明細"])), 4.0, "center")
    slip.line("電話 (0%d)%s-%s" % (rng.integers(2, 9), _digits(rng, 4), _digits(rng, 4)), 2.8, "center")
    slip.line("日期 %d/%02d/%02d %02d:%02d" % (year, month, day, rng.integers(7, 23), rng.integers(0, 60)), 3.0)
    slip.line("單號 %s" % _digits(rng, 6), 3.0)
    slip.rule()
    for name, quantity, price in items:
        slip.columns([name, "%d" % quantity, "%d" % (quantity * price)], [0, right * 0.62, -right], 3.0)
    slip.rule()
    slip.pair("小計", "%d" % total, 3.0)
    slip.pair("合計", "NT$%d" % total, 3.8, bold=True, mark="total")
    paid = (total // 100 + 1) * 100
    slip.pair("現金", "%d" % paid, 3.0)
    slip.pair("找零", "%d" % (paid - total), 3.0)
    slip.gap(1)
    slip.line("謝謝光臨 歡迎再來", 3.2, "center")
    return {"ink": slip.finish(80), "marks": slip.marks, "number": None, "period": None, "total": total}


def a4_invoice(rng, px_per_mm, faces):
    facts = invoice_facts(rng)
    items = _items(rng, int(rng.integers(14, 24)))
    untaxed = sum(q * p for _, q, p in items)
    tax = int(round(untaxed * 0.05))
    total = untaxed + tax
    number = "%s-%s" % (facts["letters"], facts["digits"])
    slip = Slip(210, px_per_mm, cjk=faces["cjk"], mono=faces["mono"], bold=faces["bold"], margin_mm=16)
    slip.gap(6)
    slip.line(COMPANIES[int(rng.integers(0, len(COMPANIES)))], 6.5, "center", bold=True)
    slip.line("電子發票證明聯", 6.0, "center", bold=True)
    slip.gap(2)
    slip.line("發票號碼：" + number, 7.0, bold=True, mark="number")
    slip.pair("發票期別：" + facts["period"], "格式：25", 3.6)
    slip.pair("發票日期：%d-%02d-%02d %s" % (facts["year"] + 1911, facts["month"], facts["day"], facts["time"]),
              "隨機碼：%s" % facts["random"], 3.6)
    slip.pair("賣方統一編號：%s" % facts["seller"], "買方統一編號：%s" % (facts["buyer"] or _digits(rng, 8)), 3.6)
    slip.line("買方：" + COMPANIES[int(rng.integers(0, len(COMPANIES)))], 3.6)
    slip.line("地址：台北市中正區重慶南路一段%d號%d樓" % (rng.integers(1, 200), rng.integers(1, 12)), 3.6)
    slip.rule(dashed=False)
    stops = [0, 80, -120, -150, -178]
    slip.columns(["品名", "數量", "單價", "金額", "備註"], stops, 3.2)
    slip.rule(dashed=False)
    for name, quantity, price in items:
        slip.columns([name, "%d" % quantity, "%d" % price, "%d" % (quantity * price), ""], stops, 3.0)
    slip.rule(dashed=False)
    slip.pair("銷售額合計", "%d" % untaxed, 3.4)
    slip.pair("營業稅", "%d" % tax, 3.4)
    slip.pair("總計", "%d" % total, 4.0, bold=True)
    slip.gap(4)
    slip.line("本證明聯僅供買方記帳使用，如有疑問請洽賣方。", 3.0)
    return {"ink": slip.finish(297), "marks": slip.marks, "number": number, "period": facts["period"], "total": total}


LAYOUTS = {"einvoice-proof": einvoice_proof, "register-invoice": register_invoice, "shop-receipt": shop_receipt,
           "a4-invoice": a4_invoice}
