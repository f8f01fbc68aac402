-- wrk: one SOAP GetTransportInfo request of the AVTransport type in
-- SOAP_TYPE (the service type of the device's description), repeated;
-- SOAP_CONNECTION "close" asks for a new connection per request.
local kind = os.getenv("SOAP_TYPE")
if os.getenv("SOAP_CONNECTION") == "close" then
    wrk.headers["Connection"] = "close"
end
wrk.method = "POST"
wrk.headers["Content-Type"] = 'text/xml; charset="utf-8"'
wrk.headers["SOAPACTION"] = '"' .. kind .. '#GetTransportInfo"'
wrk.body = '<?xml version="1.0" encoding="utf-8"?>' ..
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' ..
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' ..
    '<u:GetTransportInfo xmlns:u="' .. kind .. '"><InstanceID>0</InstanceID></u:GetTransportInfo>' ..
    '</s:Body></s:Envelope>'
