<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>FieldCheck</name>
    <message>
        <source>Must be above 0 and at most %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a whole number from 0 to %1.</source>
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
        <source>Type a whole number from 1 to 65535.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type the account number (digits only) or leave it empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type the HUB host (an IP address or a name).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type the port in Port, not in Host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A host has no blanks inside.</source>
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
        <source>HUB address</source>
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
        <source>The HUB port &quot;%1&quot; is not valid: type a whole number from 1 to 65535.</source>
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
</context>
<context>
    <name>SafeSlaveApp</name>
    <message>
        <source>Copying cannot start while these fields are not valid:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check the settings</source>
        <translation type="unfinished"></translation>
    </message>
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
