<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-16">
<title>Zorv/Win - Status report</title>
<hta:application id="zorvreport" applicationname="Zorv/Win - Status report" singleinstance="yes">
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
<p>Report of #day#.#month#.#year#</p>
<!--#PORT_START#-->
<table>
<tr><th colspan="2">#port_name# (#medium#)</th></tr>
<tr><td>Port open</td><td>#open#[yes,no]</td></tr>
<tr><td>Number</td><td>#phone_num#</td></tr>
<tr><td>Own number</td><td>#msn#</td></tr>
<tr><td>Protocol</td><td>#prot#</td></tr>
<tr><td>Online time</td><td>#link_time#[%H:%M:%S]</td></tr>
<tr><td>Bytes received</td><td>#rx_bytes#</td></tr>
<tr><td>Bytes sent</td><td>#tx_bytes#</td></tr>
<tr><td>Charge units</td><td>#charge_str#</td></tr>
<tr><td>Last disconnect</td><td>#disc_reason# (#reason#, cause #net_reason#)</td></tr>
</table>
<!--#PORT_END#-->
</body>
</html>
