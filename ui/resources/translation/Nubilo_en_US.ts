<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AboutWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>LOGO</source>
        <translation>LOGO</translation>
    </message>
    <message>
        <source>Vaelstor相册助手</source>
        <translation>Vaelstor Photo Manager</translation>
    </message>
    <message>
        <source>版本号: V%1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;https://www.vaelstor.example/useragreement.htm&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p style=&quot; font-size:12px;&quot;&gt;&lt;a href=&quot;https://www.vaelstor.example/useragreement.htm?lang=en_us&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;User Agreement&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;http://www.qiloma.example/res/doc/privacy/cn.html&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;用户隐私&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p style=&quot; font-size:12px;&quot;&gt;&lt;a href=&quot;http://www.qiloma.example/res/doc/privacy/en.html&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;Privacy Policy&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;http://www.vaelstor.example/&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;开源授权&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p style=&quot; font-size:12px;&quot;&gt;&lt;a href=&quot;https://www.vaelstor.example/?_locale=en&quot;&gt;&lt;span style=&quot; color:#3c92e7;&quot;&gt;Licenses&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Vaelstor服务官网</source>
        <translation>Vaelstor website</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
</context>
<context>
    <name>AboutWindow</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>https://www.vaelstor.example/useragreement.htm?lang=zh_cn</source>
        <translation>https://www.vaelstor.example/useragreement.htm?lang=en_us</translation>
    </message>
    <message>
        <source>http://www.qiloma.example/res/doc/privacy/cn.html</source>
        <translation>http://www.qiloma.example/res/doc/privacy/en.html</translation>
    </message>
</context>
<context>
    <name>CaptchaDialog</name>
    <message>
        <source>正在加载...</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>验证码</source>
        <translation>Verification</translation>
    </message>
</context>
<context>
    <name>CheckSafePhoneForm</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>请点击发送短信验证您的手机</source>
        <translation>Send a verification code to your phone</translation>
    </message>
    <message>
        <source>密保手机：%1</source>
        <translation>Recovery phone: %1</translation>
    </message>
    <message>
        <source>输入短信口令</source>
        <translation>SMS code</translation>
    </message>
    <message>
        <source>(%1)秒后再次发送</source>
        <translation>Resend (%1)</translation>
    </message>
    <message>
        <source>以后此设备登录无需口令</source>
        <translation>Trust this device</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;https://help.qiloma.example/html/faq/faqSMSerror.html&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#2e8ae5;&quot;&gt;短信无法获取？&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;https://help.qiloma.example/html/faq/faqSMSerror.html&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#2e8ae5;&quot;&gt;Didn&apos;t receive a code?&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>发送短信</source>
        <translation>Send code</translation>
    </message>
    <message>
        <source>再次发送</source>
        <translation>Resend</translation>
    </message>
</context>
<context>
    <name>DownloadSelectWidget</name>
    <message>
        <source>下载（0个相册）</source>
        <translation>Download (0 albums)</translation>
    </message>
    <message>
        <source>下载到：</source>
        <translation>Save to:</translation>
    </message>
    <message>
        <source>选择下载目的文件夹</source>
        <translation>Choose a location for the photos you download</translation>
    </message>
</context>
<context>
    <name>DownloadWindow</name>
    <message>
        <source>下载相册</source>
        <translation>Download albums</translation>
    </message>
    <message>
        <source>无法获取相册数据，错误代码：%1</source>
        <translation>Can&apos;t get the album list. Error %1.</translation>
    </message>
    <message>
        <source>下载位置不能为空</source>
        <translation>Choose a location for the albums you download.</translation>
    </message>
    <message>
        <source>存储目录不合法，请重新输入</source>
        <translation>This location is not valid. Please enter another.</translation>
    </message>
    <message>
        <source>无法创建该目录</source>
        <translation>Can&apos;t create this folder.</translation>
    </message>
    <message>
        <source>该目录不可写</source>
        <translation>This folder is read-only.</translation>
    </message>
    <message>
        <source>您没有选择相册或选择的都是空相册，请重新选择</source>
        <translation>Choose an album with photos to download.</translation>
    </message>
    <message>
        <source>相册“%1”的照片列表未能读完，其余照片没有加入下载</source>
        <translation>The photo list of album “%1” could not be read to the end; its remaining photos were not added.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message numerus="yes">
        <source>下载（%n个相册）</source>
        <translation>
            <numerusform>Download (%n album)</numerusform>
            <numerusform>Download (%n albums)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FramelessDialog</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
</context>
<context>
    <name>GroupedButtons</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>PushButton</translation>
    </message>
</context>
<context>
    <name>GroupedLineInput</name>
    <message>
        <source>邮箱/手机号/QilomaID</source>
        <translation>Email/Phone/Qiloma Account ID</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>LoginForm</name>
    <message>
        <source>LoginForm</source>
        <translation>LoginForm</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>MainButtonPannel</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
</context>
<context>
    <name>MainFrame</name>
    <message>
        <source>上传的视频文件单个不能超过4GB</source>
        <translation>Videos larger than 4 GB can&apos;t be uploaded.</translation>
    </message>
    <message>
        <source>上传的图片文件单个不能超过50MB</source>
        <translation>Pictures larger than 50 MB can&apos;t be uploaded.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>您的账号可能需要重新登录</source>
        <translation>You need to sign in again</translation>
    </message>
    <message>
        <source>http://www.vaelstor.example</source>
        <translation>https://www.vaelstor.example/?_locale=en</translation>
    </message>
    <message>
        <source>http://bbs.qiloma.example/forum-180-1.html</source>
        <translation>http://en.bbs.qiloma.example/forum.php</translation>
    </message>
    <message>
        <source>切换界面语言需要重新启动程序，是否立即重新启动？</source>
        <translation>The new language takes effect after a restart. Restart now?</translation>
    </message>
    <message>
        <source>重新启动</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>等到下次</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>传输进度</source>
        <translation>Transfers</translation>
    </message>
    <message>
        <source>访问Vaelstor服务</source>
        <translation>Visit Vaelstor</translation>
    </message>
    <message>
        <source>注销</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>问题反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>语言选择</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>关闭按钮</source>
        <translation>When closing the window</translation>
    </message>
    <message>
        <source>隐藏</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>传输进度 %1/%2</source>
        <translation>Transferring %1/%2</translation>
    </message>
    <message>
        <source>传输完成</source>
        <translation>Transfers finished</translation>
    </message>
    <message>
        <source>Vaelstor相册助手</source>
        <translation>Vaelstor Photo Manager</translation>
    </message>
    <message>
        <source>Vaelstor相册助手已自动隐藏在这里，单击显示</source>
        <translation>Vaelstor Photo Manager is hidden. Click here to restore.</translation>
    </message>
    <message>
        <source>您点击了关闭按钮，希望程序？</source>
        <translation>Should the close button exit the program or hide it in the tray?</translation>
    </message>
    <message>
        <source>还有任务没有完成，确定要退出吗？</source>
        <translation>Some transfers are unfinished. Exit anyway?</translation>
    </message>
    <message>
        <source>还有任务没有完成，确定要注销吗？</source>
        <translation>Some transfers are unfinished. Sign out anyway?</translation>
    </message>
    <message numerus="yes">
        <source>%n张照片传输失败</source>
        <translation>
            <numerusform>%n photo wasn&apos;t transferred</numerusform>
            <numerusform>%n photos weren&apos;t transferred</numerusform>
        </translation>
    </message>
    <message>
        <source>还有任务没有完成，确定要重新启动吗？</source>
        <translation>Some transfers are unfinished. Restart anyway?</translation>
    </message>
    <message>
        <source>切换界面语言</source>
        <translation>Change language</translation>
    </message>
</context>
<context>
    <name>MainWidget</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;更多功能请访问：&lt;a href=&quot;http://www.vaelstor.example/?_locale=zh_CN&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#ff6d33;&quot;&gt;www.vaelstor.example&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Learn more at &lt;a href=&quot;https://www.vaelstor.example/?_locale=en&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#ff6d33;&quot;&gt;www.vaelstor.example&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Vaelstor服务</source>
        <translation>Vaelstor</translation>
    </message>
    <message>
        <source>Vaelstor</source>
        <translation>Vaelstor</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请输入正确的用户名和密码</source>
        <translation>The username or password you entered is incorrect.</translation>
    </message>
    <message>
        <source>您的账户由于安全因素已禁止登录</source>
        <translation>Your Qiloma Account has been locked.</translation>
    </message>
    <message>
        <source>请输入正确的口令</source>
        <translation>The code you entered is incorrect.</translation>
    </message>
    <message>
        <source>您的账户没有绑定手机，请在网页端进行绑定</source>
        <translation>Add a phone number to your Qiloma Account on the web first.</translation>
    </message>
    <message>
        <source>网络异常，无法登录</source>
        <translation>Can&apos;t sign in: no network connection.</translation>
    </message>
    <message>
        <source>服务器异常，暂时无法登录</source>
        <translation>Can&apos;t sign in. Something went wrong with our server.</translation>
    </message>
    <message>
        <source>系统忙，请稍后再试</source>
        <translation>The system is busy. Please try again later.</translation>
    </message>
    <message>
        <source>未知错误，无法登录</source>
        <translation>Can&apos;t sign in. Unknown error.</translation>
    </message>
    <message>
        <source>%1/?checkSafePhone=true&amp;_locale=%2</source>
        <translation>%1/?checkSafePhone=true&amp;_locale=%2</translation>
    </message>
    <message>
        <source>无法发送短信，您今日短信额度可能已经用完</source>
        <translation>Couldn&apos;t send the verification code. You may have tried to sign in too many times today.</translation>
    </message>
    <message>
        <source>短信口令错误，请您重新输入</source>
        <translation>The code you entered is incorrect.</translation>
    </message>
    <message>
        <source>已传输%1/%2张</source>
        <translation>%1/%2 transferred</translation>
    </message>
    <message>
        <source>查看详情</source>
        <translation>View details</translation>
    </message>
</context>
<context>
    <name>ProgressControlWidget</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>取消所有未完成的任务吗？</source>
        <translation>Cancel all unfinished transfers?</translation>
    </message>
    <message>
        <source>不取消</source>
        <translation>Keep transfers</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>取消</source>
        <comment>the cancel question&apos;s button that cancels the transfers</comment>
        <translation>Cancel transfers</translation>
    </message>
</context>
<context>
    <name>ProgressWindow</name>
    <message>
        <source>传输列表</source>
        <translation>Transfers</translation>
    </message>
    <message>
        <source>您的请求过快或请求总额已达到上限</source>
        <translation>Too many requests, or the daily limit has been reached. Please try again later.</translation>
    </message>
    <message>
        <source>您的账号可能需要重新登录</source>
        <translation>You need to sign in again</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>已传输 %1/%2 %3</source>
        <translation>%1/%2 transferred %3</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Vaelstor相册</source>
        <translation>Vaelstor Photos</translation>
    </message>
    <message>
        <source>请选择要上传的照片或视频</source>
        <translation>Choose photos or videos to upload</translation>
    </message>
    <message>
        <source>图片或视频 (*.png *.jpg *.gif *.jpeg *.mov *.mp4)</source>
        <translation>Images/Videos (*.png *.jpg *.gif *.jpeg *.mov *.mp4)</translation>
    </message>
    <message>
        <source>相机</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>截屏</source>
        <translation>Screenshots</translation>
    </message>
</context>
<context>
    <name>SecondStepLoginForm</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>Qiloma安全令牌动态口令：</source>
        <translation>Qiloma Security Token:</translation>
    </message>
    <message>
        <source>输入手机动态口令</source>
        <translation>Enter verification code</translation>
    </message>
    <message>
        <source>以后此设备登录无需输入口令</source>
        <translation>Don&apos;t ask again on this device</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>TaskListViewDelegate</name>
    <message>
        <source>等待上传</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>等待下载</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>上传中</source>
        <translation>Uploading</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Canceled</translation>
    </message>
    <message>
        <source>等待重试</source>
        <translation>Waiting to retry</translation>
    </message>
    <message>
        <source>相册已满</source>
        <translation>Album full</translation>
    </message>
    <message>
        <source>相册不存在</source>
        <translation>Album no longer exists</translation>
    </message>
    <message>
        <source>图片不存在</source>
        <translation>Photo no longer exists</translation>
    </message>
    <message>
        <source>空间已满</source>
        <translation>Storage full</translation>
    </message>
    <message>
        <source>已失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Complete</translation>
    </message>
</context>
<context>
    <name>TextViewerWindow</name>
    <message>
        <source>无法打开文件：%1</source>
        <translation>Can&apos;t open file: %1</translation>
    </message>
</context>
<context>
    <name>TitledWindow</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Title</translation>
    </message>
</context>
<context>
    <name>UpdaterDialog</name>
    <message>
        <source>正在检查新版本...</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>新版本%1已下载完毕，是否安装？</source>
        <translation>Version %1 has been downloaded. Install now?</translation>
    </message>
    <message>
        <source>立即安装</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>已经是最新版本，无需更新。</source>
        <translation>You have the latest version.</translation>
    </message>
    <message>
        <source>发现新版本%1，启动更新...</source>
        <translation>Version %1 found. Starting the update…</translation>
    </message>
    <message>
        <source>启动安装包失败，取消更新。</source>
        <translation>Couldn&apos;t start the installer. Update cancelled.</translation>
    </message>
    <message>
        <source>跳过本地安装包，开始下载...</source>
        <translation>Downloading the update…</translation>
    </message>
    <message>
        <source>无法打开本地的安装包。</source>
        <translation>Can&apos;t open the downloaded installer.</translation>
    </message>
    <message>
        <source>校验失败，本地的安装包可能下载不完整。</source>
        <translation>Verification failed: the downloaded installer may be incomplete.</translation>
    </message>
    <message>
        <source>正在校验新版本...</source>
        <translation>Verifying the update…</translation>
    </message>
    <message>
        <source>长度校验失败</source>
        <translation>Length check failed.</translation>
    </message>
    <message>
        <source>MD5校验失败</source>
        <translation>MD5 check failed.</translation>
    </message>
    <message>
        <source>SHA1校验失败</source>
        <translation>SHA-1 check failed.</translation>
    </message>
    <message>
        <source>校验失败，取消更新。</source>
        <translation>Verification failed. Update cancelled.</translation>
    </message>
    <message>
        <source>无法保存安装包。</source>
        <translation>Couldn&apos;t save the installer.</translation>
    </message>
    <message>
        <source>无法启动安装包。</source>
        <translation>Couldn&apos;t start the installer.</translation>
    </message>
    <message>
        <source>检查新版本失败，请稍后再试。</source>
        <translation>Couldn&apos;t check for updates. Please try again later.</translation>
    </message>
    <message>
        <source>新版本%1的安装包无法校验，取消更新。</source>
        <translation>The installer of version %1 can&apos;t be verified. Update cancelled.</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>已跳过新版本%1。</source>
        <translation>Skipped version %1.</translation>
    </message>
</context>
<context>
    <name>UploadSelectWidget</name>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>新建相册：</source>
        <translation>Create album:</translation>
    </message>
    <message>
        <source>选择相册：</source>
        <translation>Choose album:</translation>
    </message>
    <message>
        <source>yyyyMMdd</source>
        <translation>dd-MM-yyyy</translation>
    </message>
</context>
<context>
    <name>UploadWindow</name>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>上传照片</source>
        <translation>Upload photos</translation>
    </message>
    <message>
        <source>没有选择照片</source>
        <translation>No photos chosen</translation>
    </message>
    <message>
        <source>无法获取相册数据，错误代码：%1</source>
        <translation>Can&apos;t get the album list. Error %1.</translation>
    </message>
    <message>
        <source>相册名称不能超过%1个字符</source>
        <translation>An album name can&apos;t be longer than %1 characters.</translation>
    </message>
    <message>
        <source>相册名不能含下列特殊字符:
 %1</source>
        <translation>An album name can&apos;t contain any of these characters:
%1</translation>
    </message>
    <message>
        <source>相册名不能以.开头</source>
        <translation>An album name can&apos;t start with “.”</translation>
    </message>
    <message>
        <source>相册名不能以_开头</source>
        <translation>An album name can&apos;t start with “_”</translation>
    </message>
    <message>
        <source>相册名不能全为.</source>
        <translation>An album name can&apos;t consist of dots only.</translation>
    </message>
    <message>
        <source>该相册名与系统相册重名，请重新设置</source>
        <translation>This name belongs to a system album. Please choose another.</translation>
    </message>
    <message>
        <source>无法创建新相册，错误代码：%1</source>
        <translation>Can&apos;t create album. Error %1.</translation>
    </message>
    <message>
        <source>文件 %1 并不存在，
确定要继续吗？</source>
        <translation>%1 doesn&apos;t exist.
Continue anyway?</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message numerus="yes">
        <source>上传(%n张照片)</source>
        <translation>
            <numerusform>Upload %n photo</numerusform>
            <numerusform>Upload %n photos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>共%n张照片</source>
        <translation>
            <numerusform>%n photo</numerusform>
            <numerusform>%n photos</numerusform>
        </translation>
    </message>
    <message>
        <source>图片太大，
不显示预览</source>
        <translation>No preview:
picture too large</translation>
    </message>
</context>
</TS>
