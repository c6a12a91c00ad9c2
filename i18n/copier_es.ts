<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>CopierTray</name>
    <message>
        <source>Hub connection lost</source>
        <translation>Conexión con el HUB perdida</translation>
    </message>
    <message>
        <source>Copy failed</source>
        <translation>Copia fallida</translation>
    </message>
    <message>
        <source>Copy skipped by a rule</source>
        <translation>Copia omitida por una regla</translation>
    </message>
    <message>
        <source>Positions left unmapped</source>
        <translation>Posiciones sin mapear</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Actualización disponible</translation>
    </message>
    <message>
        <source>No hub connection for more than 30 s; the copier keeps trying.</source>
        <translation>Sin conexión con el HUB durante más de 30 s; el copiador sigue intentándolo.</translation>
    </message>
    <message numerus="yes">
        <source>(%n more in the History tab)</source>
        <translation>
            <numerusform>(%n más en la pestaña Historial)</numerusform>
            <numerusform>(%n más en la pestaña Historial)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n open position(s) of this magic number could not be paired with a master ticket at Connect MT5.</source>
        <translation>
            <numerusform>%n posición abierta de este magic no se pudo emparejar con un ticket del master al pulsar Conectar MT5.</numerusform>
            <numerusform>%n posiciones abiertas de este magic no se pudieron emparejar con un ticket del master al pulsar Conectar MT5.</numerusform>
        </translation>
    </message>
    <message>
        <source>Version %1 is available.</source>
        <translation>La versión %1 está disponible.</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>Mostrar ventana</translation>
    </message>
    <message>
        <source>Stop copying</source>
        <translation>Detener la copia</translation>
    </message>
    <message>
        <source>Resume copying</source>
        <translation>Reanudar la copia</translation>
    </message>
    <message>
        <source>Minimize to tray on close</source>
        <translation>Minimizar a la bandeja al cerrar</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Copier: stopped</source>
        <translation>Copiador: detenido</translation>
    </message>
    <message>
        <source>Notification</source>
        <translation>Notificación</translation>
    </message>
    <message>
        <source>Copier: copying</source>
        <translation>Copiador: copiando</translation>
    </message>
    <message>
        <source>Copier: retrying</source>
        <translation>Copiador: reintentando</translation>
    </message>
    <message>
        <source>Copier: stopped by a safety guard</source>
        <translation>Copiador: detenido por una protección</translation>
    </message>
</context>
<context>
    <name>DayActivity</name>
    <message>
        <source>Copies of the day</source>
        <translation>Copias del día</translation>
    </message>
    <message numerus="yes">
        <source>Today&apos;s copies per half hour, %n in all</source>
        <translation>
            <numerusform>Copias de hoy por media hora, %n en total</numerusform>
            <numerusform>Copias de hoy por media hora, %n en total</numerusform>
        </translation>
    </message>
    <message>
        <source>No copies today</source>
        <translation>Sin copias hoy</translation>
    </message>
</context>
<context>
    <name>GuardBanner</name>
    <message>
        <source>Daily loss limit</source>
        <translation>Límite de pérdida diaria</translation>
    </message>
    <message>
        <source>Resume copying</source>
        <translation>Reanudar la copia</translation>
    </message>
    <message>
        <source>Daily loss limit reached: equity %1 against a day start balance of %2 (limit %3). New trades are not copied.</source>
        <translation>Límite de pérdida diaria alcanzado: equidad %1 frente a un balance de inicio del día de %2 (límite %3). No se copian operaciones nuevas.</translation>
    </message>
    <message>
        <source>The copies were closed.</source>
        <translation>Se cerraron las copias.</translation>
    </message>
    <message>
        <source>Skipped signals: %1</source>
        <translation>Señales omitidas: %1</translation>
    </message>
</context>
<context>
    <name>HistoryTab</name>
    <message>
        <source>Received</source>
        <translation>Recibido</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Evento</translation>
    </message>
    <message>
        <source>Master ticket</source>
        <translation>Ticket del master</translation>
    </message>
    <message>
        <source>Local ticket</source>
        <translation>Ticket local</translation>
    </message>
    <message>
        <source>Symbol</source>
        <translation>Símbolo</translation>
    </message>
    <message>
        <source>Side</source>
        <translation>Dirección</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volumen</translation>
    </message>
    <message>
        <source>Request price</source>
        <translation>Precio solicitado</translation>
    </message>
    <message>
        <source>Fill price</source>
        <translation>Precio ejecutado</translation>
    </message>
    <message>
        <source>Slippage (pt)</source>
        <translation>Deslizamiento (pt)</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Resultado</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Motivo</translation>
    </message>
    <message>
        <source>Latency (ms)</source>
        <translation>Latencia (ms)</translation>
    </message>
    <message>
        <source>Profit</source>
        <translation>Beneficio</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Hoy</translation>
    </message>
    <message>
        <source>Last 7 days</source>
        <translation>Últimos 7 días</translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>Últimos 30 días</translation>
    </message>
    <message>
        <source>Last 365 days</source>
        <translation>Últimos 365 días</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Todo</translation>
    </message>
    <message>
        <source>Period</source>
        <translation>Periodo</translation>
    </message>
    <message>
        <source>All symbols</source>
        <translation>Todos los símbolos</translation>
    </message>
    <message>
        <source>All results</source>
        <translation>Todos los resultados</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Copiadas</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fallidas</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>Omitidas</translation>
    </message>
    <message>
        <source>Not copied</source>
        <translation>No copiadas</translation>
    </message>
    <message>
        <source>Search ticket</source>
        <translation>Buscar ticket</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>Exportar CSV…</translation>
    </message>
    <message>
        <source>Period:</source>
        <translation>Periodo:</translation>
    </message>
    <message>
        <source>Copies</source>
        <translation>Copias</translation>
    </message>
    <message>
        <source>The history cannot be read: %1</source>
        <translation>No se puede leer el historial: %1</translation>
    </message>
    <message>
        <source>Copies: %1   Failed: %2   Skipped: %3   Not copied: %4</source>
        <translation>Copias: %1   Fallidas: %2   Omitidas: %3   No copiadas: %4</translation>
    </message>
    <message>
        <source>Lots: %1   Profit: %2</source>
        <translation>Lotes: %1   Beneficio: %2</translation>
    </message>
    <message>
        <source>(table: newest %1 of %2)</source>
        <translation>(tabla: las %1 más recientes de %2)</translation>
    </message>
    <message>
        <source>Latency median: %1 ms   p99: %2 ms   Mean slippage: %3 pt</source>
        <translation>Mediana de latencia: %1 ms   p99: %2 ms   Deslizamiento medio: %3 pt</translation>
    </message>
    <message>
        <source>Row: %1</source>
        <translation>Fila: %1</translation>
    </message>
    <message>
        <source>Received (UTC): %1</source>
        <translation>Recibido (UTC): %1</translation>
    </message>
    <message>
        <source>Hub time stamp: %1</source>
        <translation>Marca de tiempo del HUB: %1</translation>
    </message>
    <message>
        <source>order_send called (UTC): %1</source>
        <translation>Llamada a order_send (UTC): %1</translation>
    </message>
    <message>
        <source>Answered (UTC): %1</source>
        <translation>Respondido (UTC): %1</translation>
    </message>
    <message>
        <source>Latency (ms): %1</source>
        <translation>Latencia (ms): %1</translation>
    </message>
    <message>
        <source>Event: %1 (%2)</source>
        <translation>Evento: %1 (%2)</translation>
    </message>
    <message>
        <source>Master ticket: %1</source>
        <translation>Ticket del master: %1</translation>
    </message>
    <message>
        <source>Local ticket: %1</source>
        <translation>Ticket local: %1</translation>
    </message>
    <message>
        <source>Master symbol: %1</source>
        <translation>Símbolo del master: %1</translation>
    </message>
    <message>
        <source>Local symbol: %1</source>
        <translation>Símbolo local: %1</translation>
    </message>
    <message>
        <source>Side: %1</source>
        <translation>Dirección: %1</translation>
    </message>
    <message>
        <source>Master volume: %1</source>
        <translation>Volumen del master: %1</translation>
    </message>
    <message>
        <source>Local volume: %1</source>
        <translation>Volumen local: %1</translation>
    </message>
    <message>
        <source>Request price: %1</source>
        <translation>Precio solicitado: %1</translation>
    </message>
    <message>
        <source>Fill price: %1</source>
        <translation>Precio ejecutado: %1</translation>
    </message>
    <message>
        <source>Slippage (points): %1</source>
        <translation>Deslizamiento (puntos): %1</translation>
    </message>
    <message>
        <source>Stop-loss: %1</source>
        <translation>Stop-loss: %1</translation>
    </message>
    <message>
        <source>Take-profit: %1</source>
        <translation>Take-profit: %1</translation>
    </message>
    <message>
        <source>Result: %1</source>
        <translation>Resultado: %1</translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation>Motivo: %1</translation>
    </message>
    <message>
        <source>Profit: %1</source>
        <translation>Beneficio: %1</translation>
    </message>
    <message>
        <source>Open row: %1</source>
        <translation>Fila de apertura: %1</translation>
    </message>
    <message>
        <source>Copy record</source>
        <translation>Registro de copia</translation>
    </message>
    <message>
        <source>Export history</source>
        <translation>Exportar historial</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>Archivos CSV (*.csv)</translation>
    </message>
    <message numerus="yes">
        <source>%n row(s) written to %1</source>
        <translation>
            <numerusform>%n fila escrita en %1</numerusform>
            <numerusform>%n filas escritas en %1</numerusform>
        </translation>
    </message>
    <message>
        <source>The history could not be exported: %1</source>
        <translation>No se pudo exportar el historial: %1</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historial</translation>
    </message>
</context>
<context>
    <name>LatencyHistogram</name>
    <message>
        <source>Copy latency histogram</source>
        <translation>Histograma de latencia de copia</translation>
    </message>
    <message numerus="yes">
        <source>Copy latency (frame received to order_send), %n copies</source>
        <translation>
            <numerusform>Latencia de copia (de la trama recibida a order_send), %n copia</numerusform>
            <numerusform>Latencia de copia (de la trama recibida a order_send), %n copias</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>No copies in this period</source>
        <translation>No hay copias en este periodo</translation>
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
    <message>
        <source>The ticket mapping holds 1 pair of account %2, but the terminal is logged in to account %3.

Nothing will be copied. Log the terminal in to account %4 and press Connect MT5 again, or press Reset mapping to start a new mapping for account %5.</source>
        <translation>El mapeo de tickets contiene 1 par de la cuenta %2, pero el terminal tiene abierta la sesión de la cuenta %3.

No se copiará nada. Inicie en el terminal la sesión de la cuenta %4 y pulse Conectar MT5 de nuevo, o pulse Reiniciar mapeo para empezar un mapeo nuevo para la cuenta %5.</translation>
    </message>
    <message>
        <source>The ticket mapping holds %1 pairs of account %2, but the terminal is logged in to account %3.

Nothing will be copied. Log the terminal in to account %4 and press Connect MT5 again, or press Reset mapping to start a new mapping for account %5.</source>
        <translation>El mapeo de tickets contiene %1 pares de la cuenta %2, pero el terminal tiene abierta la sesión de la cuenta %3.

No se copiará nada. Inicie en el terminal la sesión de la cuenta %4 y pulse Conectar MT5 de nuevo, o pulse Reiniciar mapeo para empezar un mapeo nuevo para la cuenta %5.</translation>
    </message>
    <message>
        <source>Mapping</source>
        <translation>Mapeo</translation>
    </message>
    <message>
        <source>mapping.json could not be read (%1).

It was kept as %2 in %3, and the mapping starts empty.

Press Connect MT5: the copies whose comment names their master ticket are paired again. Copies it cannot pair are listed in the log and left alone.</source>
        <translation>No se pudo leer mapping.json (%1).

Se ha guardado como %2 en %3, y el mapeo empieza vacío.

Pulse Conectar MT5: las copias cuyo comentario indica su ticket del master se emparejan de nuevo. Las copias que no se puedan emparejar se listan en el registro y no se tocan.</translation>
    </message>
    <message>
        <source>mapping.json could not be read (%1).

It could not be kept aside (%2) and will be replaced at the next save; the mapping starts empty.

Press Connect MT5: the copies whose comment names their master ticket are paired again. Copies it cannot pair are listed in the log and left alone.</source>
        <translation>No se pudo leer mapping.json (%1).

No se pudo apartar (%2) y se reemplazará en el próximo guardado; el mapeo empieza vacío.

Pulse Conectar MT5: las copias cuyo comentario indica su ticket del master se emparejan de nuevo. Las copias que no se puedan emparejar se listan en el registro y no se tocan.</translation>
    </message>
    <message>
        <source>mapping.meta.json could not be read (%1), so it is not known which account the pairs in the ticket mapping belong to.

Nothing will be copied. Mend the file (%2) and press Connect MT5 again, or press Reset mapping to start a new mapping for the account the terminal is logged in to; the damaged file is then kept beside it.</source>
        <translation>No se pudo leer mapping.meta.json (%1), así que no se sabe a qué cuenta pertenecen los pares del mapeo de tickets.

No se copiará nada. Repare el archivo (%2) y pulse Conectar MT5 de nuevo, o pulse Reiniciar mapeo para empezar un mapeo nuevo para la cuenta con la que el terminal tiene abierta la sesión; el archivo dañado se guarda entonces a su lado.</translation>
    </message>
    <message>
        <source>The magic number must be 1 or more: manual trades carry magic 0, so with it the copier would take the trader&apos;s own positions for its copies.</source>
        <translation>El número magic debe ser 1 o mayor: las operaciones manuales llevan el magic 0, así que con él el copiador tomaría las posiciones propias del trader por sus copias.</translation>
    </message>
    <message>
        <source>Check the settings</source>
        <translation>Revisa los ajustes</translation>
    </message>
    <message>
        <source>MT5 cannot be connected while these fields are not valid:</source>
        <translation>No se puede conectar MT5 mientras estos campos no sean válidos:</translation>
    </message>
    <message>
        <source>Copying cannot start while these fields are not valid:</source>
        <translation>La copia no puede empezar mientras estos campos no sean válidos:</translation>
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
        <source>Must be above 0 and at most %1.</source>
        <translation>Debe ser mayor que 0 y como máximo %1.</translation>
    </message>
    <message>
        <source>Type a whole number from %1 to %2 (manual trades carry magic 0).</source>
        <translation>Escribe un número entero de %1 a %2 (las operaciones manuales llevan el magic 0).</translation>
    </message>
    <message>
        <source>A host has no blanks inside.</source>
        <translation>Un host no lleva espacios.</translation>
    </message>
    <message>
        <source>Type a whole number from 1 to 65535.</source>
        <translation>Escribe un número entero de 1 a 65535.</translation>
    </message>
    <message>
        <source>Type the account number (digits only) or leave it empty.</source>
        <translation>Escribe el número de cuenta (solo dígitos) o déjalo vacío.</translation>
    </message>
</context>
<context>
    <name>RulesTab</name>
    <message>
        <source>Master symbol</source>
        <translation>Símbolo del master</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Quitar</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>Sin límite</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>Símbolos</translation>
    </message>
    <message>
        <source>Symbol map (master → local, used as it is: no prefix or suffix added)</source>
        <translation>Mapa de símbolos (master → local, se usa tal cual: sin añadir prefijo ni sufijo)</translation>
    </message>
    <message>
        <source>Local symbol</source>
        <translation>Símbolo local</translation>
    </message>
    <message>
        <source>Symbol map</source>
        <translation>Mapa de símbolos</translation>
    </message>
    <message>
        <source>Add pair</source>
        <translation>Añadir par</translation>
    </message>
    <message>
        <source>Allowed (empty: all)</source>
        <translation>Permitidos (vacío: todos)</translation>
    </message>
    <message>
        <source>Blocked</source>
        <translation>Bloqueados</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>Límites</translation>
    </message>
    <message>
        <source>Max lot per order</source>
        <translation>Lote máximo por orden</translation>
    </message>
    <message>
        <source>Max open copies</source>
        <translation>Máx. copias abiertas</translation>
    </message>
    <message>
        <source>Max open copies per symbol</source>
        <translation>Máx. copias abiertas por símbolo</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Max signal age</source>
        <translation>Antigüedad máxima de la señal</translation>
    </message>
    <message>
        <source>Require a stop-loss</source>
        <translation>Exigir stop-loss</translation>
    </message>
    <message>
        <source>Daily loss limit</source>
        <translation>Límite de pérdida diaria</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>Importe</translation>
    </message>
    <message>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <source>Percent of the day&apos;s start balance</source>
        <translation>Porcentaje del balance de inicio del día</translation>
    </message>
    <message>
        <source>:00 UTC</source>
        <translation>:00 UTC</translation>
    </message>
    <message>
        <source>Day starts at</source>
        <translation>El día empieza a las</translation>
    </message>
    <message>
        <source>Stop new trades</source>
        <translation>Detener operaciones nuevas</translation>
    </message>
    <message>
        <source>Stop new trades and close all copies</source>
        <translation>Detener operaciones nuevas y cerrar todas las copias</translation>
    </message>
    <message>
        <source>When reached</source>
        <translation>Al alcanzarlo</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vista previa</translation>
    </message>
    <message>
        <source>Preview master symbol</source>
        <translation>Símbolo del master para la vista previa</translation>
    </message>
    <message>
        <source>lot </source>
        <translation>lote </translation>
    </message>
    <message>
        <source>no SL</source>
        <translation>sin SL</translation>
    </message>
    <message>
        <source>SL </source>
        <translation>SL </translation>
    </message>
    <message>
        <source>Nothing is sent: the preview uses the form&apos;s rules and MT5&apos;s symbol data.</source>
        <translation>No se envía nada: la vista previa usa las reglas del formulario y los datos de símbolo de MT5.</translation>
    </message>
    <message>
        <source>Save and apply</source>
        <translation>Guardar y aplicar</translation>
    </message>
    <message>
        <source>rules.json was refused: %1. No new trade is copied until it is fixed.</source>
        <translation>rules.json fue rechazado: %1. No se copia ninguna operación nueva hasta que se corrija.</translation>
    </message>
    <message>
        <source>Saved to %1 and applied.</source>
        <translation>Guardado en %1 y aplicado.</translation>
    </message>
    <message>
        <source>Enter the master&apos;s symbol.</source>
        <translation>Escribe el símbolo del master.</translation>
    </message>
    <message>
        <source>Asking MT5…</source>
        <translation>Consultando a MT5…</translation>
    </message>
    <message>
        <source>Would be skipped: %1</source>
        <translation>Se omitiría: %1</translation>
    </message>
    <message>
        <source>Local symbol: %1</source>
        <translation>Símbolo local: %1</translation>
    </message>
    <message>
        <source>Lot after multiplier: %1</source>
        <translation>Lote tras el multiplicador: %1</translation>
    </message>
    <message>
        <source>Lot after the cap: %1</source>
        <translation>Lote tras el tope: %1</translation>
    </message>
    <message>
        <source>Symbol volumes: min %1, step %2, max %3</source>
        <translation>Volúmenes del símbolo: mín. %1, paso %2, máx. %3</translation>
    </message>
    <message>
        <source>Symbol volumes: unknown (connect MT5 to see them)</source>
        <translation>Volúmenes del símbolo: desconocidos (conecta MT5 para verlos)</translation>
    </message>
    <message>
        <source>Would send: %1 %2 lots</source>
        <translation>Se enviaría: %1 %2 lotes</translation>
    </message>
    <message>
        <source>Not known: %1</source>
        <translation>Desconocido: %1</translation>
    </message>
    <message>
        <source>Rules</source>
        <translation>Reglas</translation>
    </message>
    <message>
        <source>rules.json was not saved: %1</source>
        <translation>rules.json no se guardó: %1</translation>
    </message>
</context>
<context>
    <name>SafeSlaveApp</name>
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
