<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>CopierTray</name>
    <message>
        <source>Hub connection lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy skipped by a rule</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Positions left unmapped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No hub connection for more than 30 s; the copier keeps trying.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>(%n more in the History tab)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n open position(s) of this magic number could not be paired with a master ticket at Connect MT5.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Version %1 is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize to tray on close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copier: stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copier: copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copier: retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copier: stopped by a safety guard</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DayActivity</name>
    <message>
        <source>Copies of the day</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Today&apos;s copies per half hour, %n in all</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>No copies today</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GuardBanner</name>
    <message>
        <source>Daily loss limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Daily loss limit reached: equity %1 against a day start balance of %2 (limit %3). New trades are not copied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The copies were closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped signals: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryTab</name>
    <message>
        <source>Received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Event</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Master ticket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local ticket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Side</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request price</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill price</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slippage (pt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latency (ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last 7 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last 365 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Period</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All symbols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All results</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search ticket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Period:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The history cannot be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies: %1   Failed: %2   Skipped: %3   Not copied: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lots: %1   Profit: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(table: newest %1 of %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latency median: %1 ms   p99: %2 ms   Mean slippage: %3 pt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Row: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received (UTC): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hub time stamp: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>order_send called (UTC): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Answered (UTC): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latency (ms): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Event: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Master ticket: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local ticket: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Master symbol: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local symbol: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Side: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Master volume: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local volume: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request price: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill price: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slippage (points): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop-loss: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take-profit: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profit: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open row: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy record</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n row(s) written to %1</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>The history could not be exported: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LatencyHistogram</name>
    <message>
        <source>Copy latency histogram</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Copy latency (frame received to order_send), %n copies</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No copies in this period</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LiveList</name>
    <message>
        <source>execution off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not authenticated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5 not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pending</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>copied → #%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not copied: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>skipped: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogConsole</name>
    <message>
        <source>Jump to newest (%1 new lines)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Multiplier</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fixed lot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Magic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expected login (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5: OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HUB: OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EXEC: OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not copied: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Halvorex Trading Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terminal (terminal64.exe)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect symbols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HUB Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account Key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol prefix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol suffix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Force fixed lot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect MT5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect HUB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>STOP (disconnect)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution ON</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset mapping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Live events (last)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Live events</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Startup diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Console level</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Examples: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5: disconnected | HUB: disconnected | Mapping: 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local (this PC)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LAN / VPS (IP or DNS)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready. If anything crashes, check logs/slave.log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AutoTrading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Notice</name>
    <message>
        <source>Account Key required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load a valid Account Key to authenticate with the HUB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5 initialize failed (see logs).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The HUB refused the authentication (account_key invalid or not authorized).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server disabled this instance (kill switch active).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type the HUB host (an IP address or a name).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The host &quot;%1&quot; includes a port. Type the host in Host and the port in Port (for example %2 and %3).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>See logs/slave.log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect MT5 first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total: %1

First 30:%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update will be applied and the app will restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version available: %1

Download and install now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The ticket mapping holds 1 pair of account %2, but the terminal is logged in to account %3.

Nothing will be copied. Log the terminal in to account %4 and press Connect MT5 again, or press Reset mapping to start a new mapping for account %5.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The ticket mapping holds %1 pairs of account %2, but the terminal is logged in to account %3.

Nothing will be copied. Log the terminal in to account %4 and press Connect MT5 again, or press Reset mapping to start a new mapping for account %5.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mapping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mapping.json could not be read (%1).

It was kept as %2 in %3, and the mapping starts empty.

Press Connect MT5: the copies whose comment names their master ticket are paired again. Copies it cannot pair are listed in the log and left alone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mapping.json could not be read (%1).

It could not be kept aside (%2) and will be replaced at the next save; the mapping starts empty.

Press Connect MT5: the copies whose comment names their master ticket are paired again. Copies it cannot pair are listed in the log and left alone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mapping.meta.json could not be read (%1), so it is not known which account the pairs in the ticket mapping belong to.

Nothing will be copied. Mend the file (%2) and press Connect MT5 again, or press Reset mapping to start a new mapping for the account the terminal is logged in to; the damaged file is then kept beside it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The magic number must be 1 or more: manual trades carry magic 0, so with it the copier would take the trader&apos;s own positions for its copies.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check the settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5 cannot be connected while these fields are not valid:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copying cannot start while these fields are not valid:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a number.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use a point for decimals, not a comma.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a plain number such as 1.5 (no signs, letters or exponents).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Must be above 0 and at most %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a whole number from %1 to %2 (manual trades carry magic 0).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A host has no blanks inside.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a whole number from 1 to 65535.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type the account number (digits only) or leave it empty.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RulesTab</name>
    <message>
        <source>Master symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol map (master → local, used as it is: no prefix or suffix added)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol map</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add pair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allowed (empty: all)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max lot per order</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max open copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max open copies per symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max signal age</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Require a stop-loss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Daily loss limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amount</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Percent of the day&apos;s start balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>:00 UTC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Day starts at</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop new trades</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop new trades and close all copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When reached</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview master symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lot </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no SL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SL </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing is sent: the preview uses the form&apos;s rules and MT5&apos;s symbol data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save and apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>rules.json was refused: %1. No new trade is copied until it is fixed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved to %1 and applied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the master&apos;s symbol.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asking MT5…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Would be skipped: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local symbol: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lot after multiplier: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lot after the cap: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol volumes: min %1, step %2, max %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Symbol volumes: unknown (connect MT5 to see them)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Would send: %1 %2 lots</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not known: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rules</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>rules.json was not saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SafeSlaveApp</name>
    <message>
        <source>A multiplier of %1 opens each copy %1 times as large as the master&apos;s trade. Use it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A fixed lot of %1 opens every copy with %1 lots. Use it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Large volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The mapping holds %1 master-to-copy pairs. After a reset, copies that are still open no longer get their master&apos;s CLOSE, MODIFY, BE or PARTIAL_CLOSE. Reset the mapping?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset mapping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CONNECTING</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AUTHENTICATING</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COPYING</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RETRYING in %1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>REJECTED</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CONNECTED</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TRADING DISABLED</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HUB: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EXEC: ON</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EXEC: OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution ON</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not copied: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Since start: %1 copied, %2 not copied (a gate stopped them), %3 failed, %4 skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MT5: %1 | HUB: %2 | Mapping: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 trade events from the hub are not handled yet and %2 terminal orders wait to be sent. Closing now drops them: they will not be copied. Close anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select terminal64.exe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 bytes (%3%)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
