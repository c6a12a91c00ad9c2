<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>FieldCheck</name>
    <message>
        <source>Must be above 0 and at most %1.</source>
        <translation>Debe ser mayor que 0 y como máximo %1.</translation>
    </message>
    <message>
        <source>Type a whole number from 0 to %1.</source>
        <translation>Escribe un número entero de 0 a %1.</translation>
    </message>
    <message>
        <source>Type a number.</source>
        <translation>Escribe un número.</translation>
    </message>
    <message>
        <source>Use a point for decimals, not a comma.</source>
        <translation>Usa un punto para los decimales, no una coma.</translation>
    </message>
    <message>
        <source>Type a plain number such as 1.5 (no signs, letters or exponents).</source>
        <translation>Escribe un número simple como 1.5 (sin signos, letras ni exponentes).</translation>
    </message>
    <message>
        <source>Type a whole number from 1 to 65535.</source>
        <translation>Escribe un número entero de 1 a 65535.</translation>
    </message>
    <message>
        <source>Type the account number (digits only) or leave it empty.</source>
        <translation>Escribe el número de cuenta (solo dígitos) o déjalo vacío.</translation>
    </message>
    <message>
        <source>Type the HUB host (an IP address or a name).</source>
        <translation>Escribe el host del HUB (una dirección IP o un nombre).</translation>
    </message>
    <message>
        <source>Type the port in Port, not in Host.</source>
        <translation>Escribe el puerto en Puerto, no en Host.</translation>
    </message>
    <message>
        <source>A host has no blanks inside.</source>
        <translation>Un host no lleva espacios.</translation>
    </message>
</context>
<context>
    <name>LiveList</name>
    <message>
        <source>execution off</source>
        <translation>ejecución desactivada</translation>
    </message>
    <message>
        <source>not authenticated</source>
        <translation>sin autenticar</translation>
    </message>
    <message>
        <source>MT5 not connected</source>
        <translation>MT5 sin conectar</translation>
    </message>
    <message>
        <source>pending</source>
        <translation>pendiente</translation>
    </message>
    <message>
        <source>copied → #%1</source>
        <translation>copiada → #%1</translation>
    </message>
    <message>
        <source>copied</source>
        <translation>copiada</translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation>falló: %1</translation>
    </message>
    <message>
        <source>not copied: %1</source>
        <translation>no copiada: %1</translation>
    </message>
    <message>
        <source>skipped: %1</source>
        <translation>omitida: %1</translation>
    </message>
</context>
<context>
    <name>LogConsole</name>
    <message>
        <source>Jump to newest (%1 new lines)</source>
        <translation>Ir a lo más reciente (%1 líneas nuevas)</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Multiplier</source>
        <translation>Multiplicador</translation>
    </message>
    <message>
        <source>Fixed lot</source>
        <translation>Lote fijo</translation>
    </message>
    <message>
        <source>Magic</source>
        <translation>Magic</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Puerto</translation>
    </message>
    <message>
        <source>Expected login (optional)</source>
        <translation>Login esperado (opcional)</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>MT5: OFF</source>
        <translation>MT5: APAGADO</translation>
    </message>
    <message>
        <source>HUB: OFF</source>
        <translation>HUB: APAGADO</translation>
    </message>
    <message>
        <source>EXEC: OFF</source>
        <translation>EJEC: NO</translation>
    </message>
    <message>
        <source>Not copied: %1</source>
        <translation>No copiadas: %1</translation>
    </message>
    <message>
        <source>Halvorex Trading Group</source>
        <translation>Halvorex Trading Group</translation>
    </message>
    <message>
        <source>MT5</source>
        <translation>MT5</translation>
    </message>
    <message>
        <source>Terminal (terminal64.exe)</source>
        <translation>Terminal (terminal64.exe)</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>Buscar…</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Deshabilitado</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Comprobar</translation>
    </message>
    <message>
        <source>Detect symbols</source>
        <translation>Detectar símbolos</translation>
    </message>
    <message>
        <source>HUB Connection</source>
        <translation>Conexión al HUB</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modo</translation>
    </message>
    <message>
        <source>Account Key</source>
        <translation>Account Key</translation>
    </message>
    <message>
        <source>Copy settings</source>
        <translation>Ajustes de copia</translation>
    </message>
    <message>
        <source>Symbol prefix</source>
        <translation>Prefijo de símbolo</translation>
    </message>
    <message>
        <source>Symbol suffix</source>
        <translation>Sufijo de símbolo</translation>
    </message>
    <message>
        <source>Force fixed lot</source>
        <translation>Forzar lote fijo</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Acciones</translation>
    </message>
    <message>
        <source>Connect MT5</source>
        <translation>Conectar MT5</translation>
    </message>
    <message>
        <source>Connect HUB</source>
        <translation>Conectar HUB</translation>
    </message>
    <message>
        <source>STOP (disconnect)</source>
        <translation>STOP (desconectar)</translation>
    </message>
    <message>
        <source>Execution ON</source>
        <translation>Ejecución SÍ</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>Borrar logs</translation>
    </message>
    <message>
        <source>Reset mapping</source>
        <translation>Reiniciar mapeo</translation>
    </message>
    <message>
        <source>Live events (last)</source>
        <translation>Eventos en vivo (últimos)</translation>
    </message>
    <message>
        <source>Live events</source>
        <translation>Eventos en vivo</translation>
    </message>
    <message>
        <source>Startup diagnostics</source>
        <translation>Diagnóstico de inicio</translation>
    </message>
    <message>
        <source>Console level</source>
        <translation>Nivel de consola</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Aplicar</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Borrar</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Open log folder</source>
        <translation>Abrir carpeta de logs</translation>
    </message>
    <message>
        <source>Examples: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345</source>
        <translation>Ejemplos: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>Depuración</translation>
    </message>
    <message>
        <source>MT5: disconnected | HUB: disconnected | Mapping: 0</source>
        <translation>MT5: desconectado | HUB: desconectado | Mapeo: 0</translation>
    </message>
    <message>
        <source>Local (this PC)</source>
        <translation>Local (este PC)</translation>
    </message>
    <message>
        <source>LAN / VPS (IP or DNS)</source>
        <translation>LAN / VPS (IP o DNS)</translation>
    </message>
    <message>
        <source>Ready. If anything crashes, check logs/slave.log</source>
        <translation>Listo. Si algo falla, revisa logs/slave.log</translation>
    </message>
    <message>
        <source>AutoTrading</source>
        <translation>AutoTrading</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Habilitado</translation>
    </message>
</context>
<context>
    <name>Notice</name>
    <message>
        <source>Account Key required</source>
        <translation>Account Key requerido</translation>
    </message>
    <message>
        <source>Load a valid Account Key to authenticate with the HUB.</source>
        <translation>Debes cargar un Account Key válido para autenticar contra el HUB.</translation>
    </message>
    <message>
        <source>HUB address</source>
        <translation>Dirección del HUB</translation>
    </message>
    <message>
        <source>MT5 initialize failed (see logs).</source>
        <translation>MT5 initialize failed (ver logs).</translation>
    </message>
    <message>
        <source>Authentication denied</source>
        <translation>Auth denegada</translation>
    </message>
    <message>
        <source>The HUB refused the authentication (account_key invalid or not authorized).</source>
        <translation>El HUB rechazó la autenticación (account_key inválida o no autorizada).</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Deshabilitado</translation>
    </message>
    <message>
        <source>The server disabled this instance (kill switch active).</source>
        <translation>El servidor deshabilitó esta instancia (kill-switch activo).</translation>
    </message>
    <message>
        <source>Type the HUB host (an IP address or a name).</source>
        <translation>Escribe el host del HUB (una dirección IP o un nombre).</translation>
    </message>
    <message>
        <source>The host &quot;%1&quot; includes a port. Type the host in Host and the port in Port (for example %2 and %3).</source>
        <translation>El host &quot;%1&quot; incluye un puerto. Escribe el host en Host y el puerto en Puerto (por ejemplo %2 y %3).</translation>
    </message>
    <message>
        <source>The HUB port &quot;%1&quot; is not valid: type a whole number from 1 to 65535.</source>
        <translation>El puerto del HUB &quot;%1&quot; no es válido: escribe un número entero de 1 a 65535.</translation>
    </message>
    <message>
        <source>See logs/slave.log</source>
        <translation>Ver logs/slave.log</translation>
    </message>
    <message>
        <source>Connect MT5 first.</source>
        <translation>Conecta MT5 primero.</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>Símbolos</translation>
    </message>
    <message>
        <source>Total: %1

First 30:%2</source>
        <translation>Total: %1

Primeros 30:%2</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Actualización disponible</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Actualización</translation>
    </message>
    <message>
        <source>The update will be applied and the app will restart.</source>
        <translation>Se aplicará la actualización y se reiniciará la app.</translation>
    </message>
    <message>
        <source>New version available: %1

Download and install now?</source>
        <translation>Nueva versión disponible: %1

¿Descargar e instalar ahora?</translation>
    </message>
</context>
<context>
    <name>SafeSlaveApp</name>
    <message>
        <source>Copying cannot start while these fields are not valid:</source>
        <translation>La copia no puede empezar mientras estos campos no sean válidos:</translation>
    </message>
    <message>
        <source>Check the settings</source>
        <translation>Revisa los ajustes</translation>
    </message>
    <message>
        <source>A multiplier of %1 opens each copy %1 times as large as the master&apos;s trade. Use it?</source>
        <translation>Un multiplicador de %1 abre cada copia %1 veces más grande que la operación del master. ¿Usarlo?</translation>
    </message>
    <message>
        <source>A fixed lot of %1 opens every copy with %1 lots. Use it?</source>
        <translation>Un lote fijo de %1 abre cada copia con %1 lotes. ¿Usarlo?</translation>
    </message>
    <message>
        <source>Large volume</source>
        <translation>Volumen grande</translation>
    </message>
    <message>
        <source>The mapping holds %1 master-to-copy pairs. After a reset, copies that are still open no longer get their master&apos;s CLOSE, MODIFY, BE or PARTIAL_CLOSE. Reset the mapping?</source>
        <translation>El mapeo tiene %1 pares master-copia. Tras reiniciarlo, las copias que sigan abiertas ya no recibirán el CLOSE, MODIFY, BE o PARTIAL_CLOSE de su master. ¿Reiniciar el mapeo?</translation>
    </message>
    <message>
        <source>Reset mapping</source>
        <translation>Reiniciar mapeo</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>APAGADO</translation>
    </message>
    <message>
        <source>CONNECTING</source>
        <translation>CONECTANDO</translation>
    </message>
    <message>
        <source>AUTHENTICATING</source>
        <translation>AUTENTICANDO</translation>
    </message>
    <message>
        <source>COPYING</source>
        <translation>COPIANDO</translation>
    </message>
    <message>
        <source>RETRYING in %1 s</source>
        <translation>REINTENTANDO en %1 s</translation>
    </message>
    <message>
        <source>REJECTED</source>
        <translation>RECHAZADO</translation>
    </message>
    <message>
        <source>CONNECTED</source>
        <translation>CONECTADO</translation>
    </message>
    <message>
        <source>TRADING DISABLED</source>
        <translation>TRADING DESHABILITADO</translation>
    </message>
    <message>
        <source>MT5: %1</source>
        <translation>MT5: %1</translation>
    </message>
    <message>
        <source>HUB: %1</source>
        <translation>HUB: %1</translation>
    </message>
    <message>
        <source>EXEC: ON</source>
        <translation>EJEC: SÍ</translation>
    </message>
    <message>
        <source>EXEC: OFF</source>
        <translation>EJEC: NO</translation>
    </message>
    <message>
        <source>Execution ON</source>
        <translation>Ejecución SÍ</translation>
    </message>
    <message>
        <source>Execution OFF</source>
        <translation>Ejecución NO</translation>
    </message>
    <message>
        <source>Not copied: %1</source>
        <translation>No copiadas: %1</translation>
    </message>
    <message>
        <source>Since start: %1 copied, %2 not copied (a gate stopped them), %3 failed, %4 skipped</source>
        <translation>Desde el inicio: %1 copiadas, %2 no copiadas (las detuvo una condición), %3 fallidas, %4 omitidas</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>MT5: %1 | HUB: %2 | Mapping: %3</source>
        <translation>MT5: %1 | HUB: %2 | Mapeo: %3</translation>
    </message>
    <message>
        <source>%1 trade events from the hub are not handled yet and %2 terminal orders wait to be sent. Closing now drops them: they will not be copied. Close anyway?</source>
        <translation>%1 eventos del HUB aún no se han procesado y %2 órdenes esperan a enviarse al terminal. Si cierras ahora se descartan: no se copiarán. ¿Cerrar de todos modos?</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Select terminal64.exe</source>
        <translation>Selecciona terminal64.exe</translation>
    </message>
    <message>
        <source>Downloading %1…</source>
        <translation>Descargando %1…</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 of %2 bytes (%3%)</source>
        <translation>%1 de %2 bytes (%3%)</translation>
    </message>
</context>
</TS>
