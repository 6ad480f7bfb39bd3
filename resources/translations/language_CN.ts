<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ZmLoginWidget</name>
    <message>
        <source>Email</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Remember</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>Forget ？</source>
        <translation>忘记密码？</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Login...</source>
        <translation>登录中...</translation>
    </message>
    <message>
        <source>pls enter your account !</source>
        <translation>请输入账号！</translation>
    </message>
    <message>
        <source>pls enter your password !</source>
        <translation>请输入密码！</translation>
    </message>
</context>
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
