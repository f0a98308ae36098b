<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-16">
<title>Zorv/Win - Statusbericht</title>
<hta:application id="zorvreport" applicationname="Zorv/Win - Statusbericht" singleinstance="yes">
<style>
body { font-family: Tahoma, Arial, sans-serif; font-size: 10pt; background: #f4f4f4; }
h1 { font-size: 14pt; }
table { border-collapse: collapse; margin-bottom: 12px; }
td, th { border: 1px solid #999; padding: 2px 8px; text-align: left; }
th { background: #dde; }
</style>
</head>
<body>
<h1>#version#</h1>
<p>#platform#<br>#capi#<br>#protocols#</p>
<p>Bericht vom #day#.#month#.#year#</p>
<!--#PORT_START#-->
<table>
<tr><th colspan="2">#port_name# (#medium#)</th></tr>
<tr><td>Port offen</td><td>#open#[ja,nein]</td></tr>
<tr><td>Nummer</td><td>#phone_num#</td></tr>
<tr><td>Eigene Nummer</td><td>#msn#</td></tr>
<tr><td>Protocol</td><td>#prot#</td></tr>
<tr><td>Onlinezeit</td><td>#link_time#[%H:%M:%S]</td></tr>
<tr><td>Bytes empfangen</td><td>#rx_bytes#</td></tr>
<tr><td>Bytes gesendet</td><td>#tx_bytes#</td></tr>
<tr><td>Gebühreneinheiten</td><td>#charge_str#</td></tr>
<tr><td>Letzte Trennung</td><td>#disc_reason# (#reason#, Ursache #net_reason#)</td></tr>
</table>
<!--#PORT_END#-->
</body>
</html>
