<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ZmMainWidget</name>
    <message>
        <source>Online classroom</source>
        <translation>在线课堂</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Do you want to quit the platform ?</source>
        <translation>确定要退出平台吗？</translation>
    </message>
</context>
<context>
    <name>ZmMessageBox</name>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
</context>
<context>
    <name>ZmToolTipView</name>
    <message>
        <source>Form</source>
        <translation>提示框</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
</context>
</TS>
