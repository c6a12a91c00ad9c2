"""Test stand-in for the terminal's Python package (see ../README.md)."""

import builtins
import collections
import json
import os

__version__ = "5.0.4803"
__author__ = "test stand-in"

# A file whose presence breaks the import (a file, since an embedding process cannot change the
# interpreter's copy of the environment).
_breaker = os.environ.get("MT5_STANDIN_RAISE")
if _breaker and os.path.exists(_breaker):
    with open(_breaker, encoding="utf-8") as _f:
        raise RuntimeError(_f.read().strip())

# --- constants (documented values) ---
TRADE_ACTION_DEAL = 1
TRADE_ACTION_PENDING = 5
TRADE_ACTION_SLTP = 6
TRADE_ACTION_MODIFY = 7
TRADE_ACTION_REMOVE = 8
TRADE_ACTION_CLOSE_BY = 10
ORDER_TYPE_BUY = 0
ORDER_TYPE_SELL = 1
ORDER_FILLING_FOK = 0
ORDER_FILLING_IOC = 1
ORDER_FILLING_RETURN = 2
ORDER_FILLING_BOC = 3
ORDER_TIME_GTC = 0
ORDER_TIME_DAY = 1
ORDER_TIME_SPECIFIED = 2
ORDER_TIME_SPECIFIED_DAY = 3
POSITION_TYPE_BUY = 0
POSITION_TYPE_SELL = 1
DEAL_ENTRY_IN = 0
DEAL_ENTRY_OUT = 1
DEAL_ENTRY_INOUT = 2
DEAL_ENTRY_OUT_BY = 3
SYMBOL_FILLING_FOK = 1
SYMBOL_FILLING_IOC = 2
TRADE_RETCODE_REQUOTE = 10004
TRADE_RETCODE_REJECT = 10006
TRADE_RETCODE_PLACED = 10008
TRADE_RETCODE_DONE = 10009
TRADE_RETCODE_DONE_PARTIAL = 10010
TRADE_RETCODE_ERROR = 10011
TRADE_RETCODE_INVALID = 10013
TRADE_RETCODE_INVALID_VOLUME = 10014
TRADE_RETCODE_INVALID_PRICE = 10015
TRADE_RETCODE_INVALID_FILL = 10030
TRADE_RETCODE_POSITION_CLOSED = 10036
RES_S_OK = 1
RES_E_FAIL = -1
RES_E_INVALID_PARAMS = -2
RES_E_NOT_FOUND = -4
RES_E_INTERNAL_FAIL_SEND = -10001
RES_E_INTERNAL_FAIL_INIT = -10003
RES_E_INTERNAL_FAIL_CONNECT = -10004

# --- records ---
AccountInfo = collections.namedtuple(
    "AccountInfo",
    "login trade_mode leverage limit_orders margin_so_mode trade_allowed trade_expert "
    "margin_mode currency_digits fifo_close balance credit profit equity margin margin_free "
    "margin_level margin_so_call margin_so_so name server currency company")
TerminalInfo = collections.namedtuple(
    "TerminalInfo",
    "community_account community_connection connected dlls_allowed trade_allowed "
    "tradeapi_disabled email_enabled ftp_enabled notifications_enabled mqid build maxbars "
    "codepage ping_last community_balance retransmission company name language path "
    "data_path commondata_path")
SymbolInfo = collections.namedtuple(
    "SymbolInfo",
    "custom chart_mode select visible digits spread trade_mode filling_mode bid ask point "
    "volume_min volume_max volume_step trade_contract_size trade_tick_size trade_tick_value name")
Tick = collections.namedtuple("Tick", "time bid ask last volume time_msc flags volume_real")
TradePosition = collections.namedtuple(
    "TradePosition",
    "ticket time time_msc time_update time_update_msc type magic identifier reason volume "
    "price_open sl tp price_current swap profit symbol comment external_id")
TradeDeal = collections.namedtuple(
    "TradeDeal",
    "ticket order time time_msc type entry magic position_id reason volume price commission swap "
    "profit fee symbol comment external_id")
TradeRequest = collections.namedtuple(
    "TradeRequest",
    "action magic order symbol volume price stoplimit sl tp deviation type type_filling "
    "type_time expiration comment position position_by")
OrderSendResult = collections.namedtuple(
    "OrderSendResult",
    "retcode deal order volume price bid ask comment request_id retcode_external request")

# Request fields and the Python type order_send requires of each.
_INT_FIELDS = ("action", "magic", "order", "deviation", "type", "type_filling", "type_time",
               "expiration", "position", "position_by")
_FLOAT_FIELDS = ("volume", "price", "stoplimit", "sl", "tp")
_STR_FIELDS = ("symbol", "comment")

_START_TIME = 1706691900


def _default_state():
    account = AccountInfo(
        login=5012345, trade_mode=0, leverage=100, limit_orders=200, margin_so_mode=0,
        trade_allowed=True, trade_expert=True, margin_mode=2, currency_digits=2,
        fifo_close=False, balance=10000.0, credit=0.0, profit=0.0, equity=10000.0, margin=0.0,
        margin_free=10000.0, margin_level=0.0, margin_so_call=50.0, margin_so_so=30.0,
        name="Stand-in Trader", server="StandIn-Demo", currency="USD", company="Stand-in Ltd")
    terminal = TerminalInfo(
        community_account=False, community_connection=False, connected=True,
        dlls_allowed=False, trade_allowed=True, tradeapi_disabled=False, email_enabled=False,
        ftp_enabled=False, notifications_enabled=False, mqid=False, build=4755,
        maxbars=100000, codepage=0, ping_last=25000, community_balance=0.0,
        retransmission=0.0, company="Stand-in Ltd", name="Stand-in MetaTrader 5",
        language="English", path="C:\\Program Files\\Stand-in MetaTrader 5",
        data_path="C:\\Users\\trader\\AppData\\Roaming\\StandIn",
        commondata_path="C:\\Users\\trader\\AppData\\Roaming\\StandIn\\Common")
    symbols = [
        {"name": "EURUSD", "visible": True, "digits": 5, "filling_mode": 1, "volume_min": 0.01,
         "volume_max": 100.0, "volume_step": 0.01, "bid": 1.085, "ask": 1.0852},
        {"name": "XAUUSD", "visible": True, "digits": 2, "filling_mode": 2, "volume_min": 0.01,
         "volume_max": 50.0, "volume_step": 0.01, "bid": 2350.1, "ask": 2350.45,
         "point": 0.01, "trade_contract_size": 100.0, "trade_tick_size": 0.01,
         "trade_tick_value": 1.0, "fillings": [2]},
    ]
    return {"account": account, "terminal": terminal, "initialize": True, "symbols": symbols,
            "version": (500, 4755, "15 Dec 2026"), "answers": []}


def _load_state():
    state = _default_state()
    path = os.environ.get("MT5_STANDIN_CONFIG")
    if path:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
        for key in ("account", "terminal"):
            if key in config:
                record = config[key]
                state[key] = None if record is None else type(state[key])(
                    **{**state[key]._asdict(), **record})
        for key in ("initialize", "symbols", "answers"):
            if key in config:
                state[key] = config[key]
        if "version" in config:
            state["version"] = tuple(config["version"])
        for name in config.get("missing", []):
            globals().pop(name, None)
    return state


_state = _load_state()
_attached = False
_error = (RES_S_OK, "generic success")
_positions = []
_deals = []
_next_ticket = 100001
_scripted = {}
_sent = []
_recording = True


def _reset():
    global _state, _attached, _error, _positions, _deals, _next_ticket, _scripted, _sent
    _state = _load_state()
    _attached = False
    _error = (RES_S_OK, "generic success")
    _positions = []
    _deals = []
    _next_ticket = 100001
    _scripted = {}
    _sent = []


def _record_of(name, value):
    """A scripted answer as the package would give it: dicts become named tuples."""
    if isinstance(value, dict):
        fields = {k: _record_of(k, v) for k, v in value.items()}
        return collections.namedtuple(name, list(fields))(**fields)
    if isinstance(value, list):
        return tuple(_record_of(name, v) for v in value)
    return value


def _script(function, answer, error=None):
    _scripted.setdefault(function, []).append(
        (_record_of("Record", answer), tuple(error) if error is not None else None))


def _record_requests(flag):
    """Whether order_send keeps every request (a benchmark's millions of calls should not)."""
    global _recording
    _recording = bool(flag)


class _Raise:
    def __init__(self, error):
        self.error = error


def _script_raise(function, kind, text):
    """The next call of `function` raises the builtin exception `kind` with `text`."""
    _scripted.setdefault(function, []).append((_Raise(getattr(builtins, kind)(text)), None))


def _requests():
    return [{"request": dict(r), "types": {k: type(v).__name__ for k, v in r.items()}}
            for r in _sent]


def _answer(function, compute):
    """The scripted answer of `function` when there is one, else what `compute` gives."""
    global _error
    queue = _scripted.get(function)
    if queue:
        answer, error = queue.pop(0)
        if isinstance(answer, _Raise):
            raise answer.error
        if error is not None:
            _error = error
        return answer
    return compute()


def _fail(code, text):
    global _error
    _error = (code, text)
    return None


def _ok(value):
    global _error
    _error = (RES_S_OK, "generic success")
    return value


def _connected(compute):
    if not _attached:
        return _fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection")
    return compute()


def _symbol(name):
    for s in _state["symbols"]:
        if s.get("name") == name:
            return s
    return None


# --- functions ---

def initialize(path=None, *, login=None, password=None, server=None, timeout=None,
               portable=False):
    for value, kind, label in ((path, str, "path"), (login, int, "login"),
                               (password, str, "password"), (server, str, "server"),
                               (timeout, int, "timeout")):
        if value is not None and not isinstance(value, kind):
            raise TypeError("initialize() argument '%s' must be %s" % (label, kind.__name__))

    def compute():
        global _attached
        if not _state["initialize"]:
            return _fail(RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, MetaTrader 5 x64 not found") or False
        _attached = True
        return _ok(True)
    return _answer("initialize", compute)


def shutdown():
    def compute():
        global _attached
        _attached = False
        return None
    return _answer("shutdown", compute)


def last_error():
    return _answer("last_error", lambda: _error)


def version():
    return _answer("version", lambda: _connected(lambda: _ok(_state["version"])))


def account_info():
    return _answer("account_info", lambda: _connected(
        lambda: _ok(_state["account"]) if _state["account"] is not None
        else _fail(RES_E_FAIL, "Terminal: Call failed")))


def terminal_info():
    return _answer("terminal_info", lambda: _connected(
        lambda: _ok(_state["terminal"]) if _state["terminal"] is not None
        else _fail(RES_E_FAIL, "Terminal: Call failed")))


def _symbol_record(s):
    fields = {k: v for k, v in s.items() if k != "fillings"}
    base = dict(custom=False, chart_mode=0, select=fields.get("visible", False), visible=False,
                digits=5, spread=20, trade_mode=4, filling_mode=1, bid=0.0, ask=0.0,
                point=0.00001, volume_min=0.01, volume_max=100.0, volume_step=0.01,
                trade_contract_size=100000.0, trade_tick_size=0.00001, trade_tick_value=1.0,
                name="")
    base.update({k: v for k, v in fields.items() if k in SymbolInfo._fields})
    return SymbolInfo(**base)


def symbols_total():
    return _connected(lambda: _ok(len(_state["symbols"])))


def symbols_get(group=None):
    if group is not None and not isinstance(group, str):
        raise TypeError("symbols_get() argument 'group' must be str")
    return _answer("symbols_get", lambda: _connected(
        lambda: _ok(tuple(_symbol_record(s) for s in _state["symbols"]))))


def symbol_info(symbol):
    if not isinstance(symbol, str):
        raise TypeError("symbol_info() argument 1 must be str")

    def compute():
        s = _symbol(symbol)
        return _ok(_symbol_record(s)) if s else _fail(RES_E_NOT_FOUND, "Terminal: Not found")
    return _answer("symbol_info", lambda: _connected(compute))


def symbol_select(symbol, enable=None):
    if not isinstance(symbol, str):
        raise TypeError("symbol_select() argument 1 must be str")

    def compute():
        s = _symbol(symbol)
        if not s:
            return _fail(RES_E_NOT_FOUND, "Terminal: Not found") or False
        s["visible"] = True if enable is None else bool(enable)
        return _ok(True)
    return _answer("symbol_select", lambda: _connected(compute))


def symbol_info_tick(symbol):
    if not isinstance(symbol, str):
        raise TypeError("symbol_info_tick() argument 1 must be str")

    def compute():
        s = _symbol(symbol)
        if not s or "bid" not in s:
            return _fail(RES_E_NOT_FOUND, "Terminal: Not found")
        return _ok(Tick(_START_TIME, s["bid"], s["ask"], 0.0, 0, _START_TIME * 1000, 6, 0.0))
    return _answer("symbol_info_tick", lambda: _connected(compute))


def positions_total():
    return _connected(lambda: _ok(len(_positions)))


def positions_get(*args, symbol=None, group=None, ticket=None):
    if args:
        raise TypeError("positions_get() takes no positional arguments")
    if ticket is not None and not isinstance(ticket, int):
        raise TypeError("positions_get() argument 'ticket' must be int")

    def compute():
        found = [p for p in _positions
                 if (ticket is None or p.ticket == ticket) and (symbol is None or p.symbol == symbol)]
        return _ok(tuple(found))
    return _answer("positions_get", lambda: _connected(compute))


def _checked_request(request):
    """None when the request's fields have the documented types, else the failure."""
    if not isinstance(request, dict):
        return 'Invalid "request" argument'
    for key, value in request.items():
        if key in _INT_FIELDS:
            ok = isinstance(value, int) and not isinstance(value, bool)
        elif key in _FLOAT_FIELDS:
            ok = isinstance(value, float)
        elif key in _STR_FIELDS:
            ok = isinstance(value, str)
        else:
            ok = False
        if not ok:
            return 'Invalid "%s" argument' % key
    return None


def _result(retcode, comment, request, order=0, deal=0, volume=0.0, price=0.0):
    req = TradeRequest(**{f: request.get(f, "" if f in _STR_FIELDS else
                                         0.0 if f in _FLOAT_FIELDS else 0)
                          for f in TradeRequest._fields})
    s = _symbol(request.get("symbol", ""))
    return OrderSendResult(retcode, deal, order, volume, price, s["bid"] if s else 0.0,
                           s["ask"] if s else 0.0, comment, 0, 0, req)


def _take_ticket():
    global _next_ticket
    t = _next_ticket
    _next_ticket += 1
    return t


def _deal(request):
    s = _symbol(request.get("symbol"))
    if not s:
        return _result(TRADE_RETCODE_INVALID, "Unknown symbol", request)
    fillings = s.get("fillings")
    if fillings is not None and request.get("type_filling") not in fillings:
        return _result(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode", request)
    volume = request.get("volume", 0.0)
    price = request.get("price", 0.0)
    kind = request.get("type")
    if "position" in request:
        for i, p in enumerate(_positions):
            if p.ticket == request["position"]:
                break
        else:
            return _result(TRADE_RETCODE_POSITION_CLOSED, "Position doesn't exist", request)
        if volume > p.volume + 1e-9:
            return _result(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume", request)
        left = round(p.volume - volume, 8)
        if left <= 1e-9:
            del _positions[i]
        else:
            _positions[i] = p._replace(volume=left)
        order, deal = _take_ticket(), _take_ticket()
        sign = 1.0 if p.type == POSITION_TYPE_BUY else -1.0
        # As the terminal reckons it: the move in ticks times a tick's value.
        record = _symbol_record(s)
        per_unit = record.trade_tick_value / record.trade_tick_size
        profit = round((price - p.price_open) * sign * volume * per_unit, 2)
        _deals.append(_deal_record(deal, order, kind, DEAL_ENTRY_OUT, p.magic, p.ticket, volume,
                                   price, profit, s["name"], request.get("comment", "")))
        return _result(TRADE_RETCODE_DONE, "Request executed", request, order, deal, volume, price)
    order, deal = _take_ticket(), _take_ticket()
    _deals.append(_deal_record(deal, order, kind, DEAL_ENTRY_IN, request.get("magic", 0), order,
                               volume, price, 0.0, s["name"], request.get("comment", "")))
    _positions.append(TradePosition(
        ticket=order, time=_START_TIME, time_msc=_START_TIME * 1000, time_update=_START_TIME,
        time_update_msc=_START_TIME * 1000,
        type=POSITION_TYPE_BUY if kind == ORDER_TYPE_BUY else POSITION_TYPE_SELL,
        magic=request.get("magic", 0), identifier=order, reason=3, volume=volume,
        price_open=price, sl=request.get("sl", 0.0), tp=request.get("tp", 0.0),
        price_current=price, swap=0.0, profit=0.0, symbol=s["name"],
        comment=request.get("comment", ""), external_id=""))
    return _result(TRADE_RETCODE_DONE, "Request executed", request, order, deal, volume, price)


def _deal_record(ticket, order, kind, entry, magic, position, volume, price, profit, symbol, comment):
    return TradeDeal(ticket=ticket, order=order, time=_START_TIME, time_msc=_START_TIME * 1000,
                     type=kind, entry=entry, magic=magic, position_id=position, reason=3,
                     volume=volume, price=price, commission=0.0, swap=0.0, profit=profit,
                     fee=0.0, symbol=symbol, comment=comment, external_id="")


def history_deals_get(*args, group=None, ticket=None, position=None):
    """The account's deals: of one position (`position=`), one deal (`ticket=`), or of a
    period (`date_from, date_to`, every deal here)."""
    if args and len(args) != 2:
        raise TypeError("history_deals_get() takes a period (date_from, date_to) or a keyword")
    for name, value in (("ticket", ticket), ("position", position)):
        if value is not None and not isinstance(value, int):
            raise TypeError("history_deals_get() argument '%s' must be int" % name)

    def compute():
        found = [d for d in _deals
                 if (ticket is None or d.ticket == ticket)
                 and (position is None or d.position_id == position)]
        return _ok(tuple(found))
    return _answer("history_deals_get", lambda: _connected(compute))


def _sltp(request):
    for i, p in enumerate(_positions):
        if p.ticket == request.get("position"):
            _positions[i] = p._replace(sl=request.get("sl", 0.0), tp=request.get("tp", 0.0))
            return _result(TRADE_RETCODE_DONE, "Request executed", request)
    return _result(TRADE_RETCODE_POSITION_CLOSED, "Position doesn't exist", request)


_MATCH_KEYS = ("symbol", "type_filling", "position", "action")


def _configured_answer(request):
    """The first configured answer ("answers" of the config) that matches and has uses left."""
    for a in _state.get("answers", []):
        if a.get("times", 1) > 0 and all(request.get(k) == a[k] for k in _MATCH_KEYS if k in a):
            a["times"] = a.get("times", 1) - 1
            return a
    return None


def order_send(request):
    if _recording and isinstance(request, dict):
        _sent.append(dict(request))
    refused = _checked_request(request)
    if refused:
        return _fail(RES_E_INVALID_PARAMS, refused)

    def carry_out():
        action = request.get("action")
        if action == TRADE_ACTION_DEAL:
            return _ok(_deal(request))
        if action == TRADE_ACTION_SLTP:
            return _ok(_sltp(request))
        return _ok(_result(TRADE_RETCODE_INVALID, "Invalid request", request))

    def compute():
        configured = _configured_answer(request)
        if configured is None:
            return carry_out()
        # "execute": the terminal carries the request out and the answer is lost on the way.
        if configured.get("execute"):
            carry_out()
        if "raise" in configured:
            raise RuntimeError(configured["raise"])
        if configured.get("result", {}) is None:
            return _fail(RES_E_INTERNAL_FAIL_SEND, "IPC send failed")
        return _ok(_result(configured.get("retcode", TRADE_RETCODE_DONE),
                           configured.get("comment", ""), request, configured.get("order", 0),
                           configured.get("deal", 0)))
    return _answer("order_send", lambda: _connected(compute))
